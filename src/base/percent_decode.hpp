#pragma once
#include <string>
#include <string_view>

namespace dz {

// The value of one hexadecimal digit, -1 for any other character.
int hexDigitValue(char c);

// "%2F" -> "/"; false (and `out` unspecified) for a "%" not followed by
// two hexadecimal digits.
bool percentDecode(std::string_view in, std::string& out);

}  // namespace dz
