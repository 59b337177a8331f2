#pragma once
// Quoting for the remote POSIX shell. Every argument is single-quoted, even
// when it holds only safe characters, so nothing in it is ever interpreted.
#include <string>
#include <string_view>
#include <vector>

namespace dz::sshx {

// 'text' with each ' written as '\'' ("" becomes '').
std::string shellEscape(std::string_view s);

// For commands shown to people to copy: `s` as it is when it holds only
// characters no shell treats specially (letters, digits and @%+=:,./_-),
// else shellEscape(s). Ordinary host names, users and paths stay readable.
std::string shellQuoteIfNeeded(std::string_view s);
// The escaped arguments joined by single blanks; "" for an empty list.
std::string shellJoin(const std::vector<std::string>& args);

}  // namespace dz::sshx
