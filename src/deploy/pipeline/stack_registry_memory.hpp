#pragma once
// What setup-cicd remembers of the registry passwords it gave a stack:
// a fingerprint, so that a changed token is noticed and sent again
// without keeping the token itself.
#include <cstdint>
#include <string>
#include <string_view>

namespace dz::deploy {

// "<API base>#<company>/<stack>@<registry host>".
std::string stackRegistryKey(std::string_view apiBase, std::int64_t company, std::int64_t stack,
                             std::string_view registryHost);

// A keyed BLAKE2b digest of the token in hexadecimal; the token cannot be
// read back from it.
std::string registryTokenFingerprint(std::string_view token);

}  // namespace dz::deploy
