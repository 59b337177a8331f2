#pragma once
// Content digests.
#include <string>
#include <string_view>

namespace dz {

// The SHA-256 of `data` as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view data);

}  // namespace dz
