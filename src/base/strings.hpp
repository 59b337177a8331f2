#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace dz {

std::string trimSpace(std::string_view s);
std::string toLower(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// A double-quoted literal with backslash escapes for quotes, backslashes
// and non-printable characters; invalid UTF-8 bytes become \xNN.
std::string quote(std::string_view s);

// Number of Unicode code points (invalid bytes count one each).
size_t codePointCount(std::string_view s);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string toValidUTF8(std::string_view s);

// Decodes one UTF-8 code point at s[i]; returns the code point (or -1 for
// an invalid byte) and advances i by its length (1 for an invalid byte).
int decodeRune(std::string_view s, size_t& i);

}  // namespace dz
