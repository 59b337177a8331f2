#include "commands/common/compose_lines.hpp"

namespace dz::commands::compose_lines {

std::vector<std::string_view> splitLines(std::string_view) { return {}; }
std::string joinLines(const std::vector<std::string>&) { return {}; }
bool isSkipped(std::string_view) { return false; }
size_t indentOf(std::string_view) { return 0; }
std::string_view unindented(std::string_view line) { return line; }
bool isServicesLine(std::string_view) { return false; }
std::string_view headerName(std::string_view) { return {}; }

}  // namespace dz::commands::compose_lines
