#pragma once
// The line rules by which the compose file is read and patched. The
// content is split at "\n" (a "\r" before it stays part of the line); a
// line is skipped when, after leading blanks and tabs, it is empty or a
// comment; indentation counts leading blanks and tabs one each.
#include <string>
#include <string_view>
#include <vector>

namespace dz::deploy::compose_lines {

// The content split at "\n"; a final "\n" gives a last empty line, so
// joining with "\n" gives the content back.
std::vector<std::string_view> splitLines(std::string_view content);
std::string joinLines(const std::vector<std::string>& lines);

// Empty or a comment after leading blanks and tabs.
bool isSkipped(std::string_view line);
// Leading blanks and tabs.
size_t indentOf(std::string_view line);
// The line without its leading blanks and tabs.
std::string_view unindented(std::string_view line);
// Trimmed of white space, exactly "services:".
bool isServicesLine(std::string_view line);
// The text before the first ":" when that colon is not the first
// character; empty otherwise.
std::string_view headerName(std::string_view line);

}  // namespace dz::deploy::compose_lines
