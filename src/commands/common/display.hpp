#pragma once
// Texts for tables and pickers shared by the commands of every family.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dz::commands {

// "name (id)", "email (id)", the name or email alone for id 0, or the id.
std::string companyLabel(int64_t id, const std::string& name, const std::string& email);

// One line of at most 80 bytes: "a, b, c" or as many as fit in 78 then "..".
std::string formatDomains(const std::vector<std::string>& domains);

// formatDomains of free text split at white space and commas; text with no
// domain in it is returned unchanged.
std::string formatDomainString(const std::string& text);

// `command`, plus " --target <name>" when the trimmed name is not empty;
// names with blanks or quotes are double-quoted.
std::string commandWithTarget(const std::string& command, const std::string& target);

}  // namespace dz::commands
