#include "deploy/compose_lines.hpp"

#include "base/strings.hpp"

namespace dz::deploy::compose_lines {

std::vector<std::string_view> splitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(content.substr(start));
      return lines;
    }
    lines.push_back(content.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string joinLines(const std::vector<std::string>& lines) { return join(lines, "\n"); }

size_t indentOf(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

std::string_view unindented(std::string_view line) { return line.substr(indentOf(line)); }

bool isSkipped(std::string_view line) {
  std::string_view rest = unindented(line);
  // A line holding only the "\r" of a CRLF line end is blank too.
  return rest.empty() || rest == "\r" || rest.front() == '#';
}

bool isServicesLine(std::string_view line) { return trimSpace(line) == "services:"; }

std::string_view headerName(std::string_view line) {
  std::string_view rest = unindented(line);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  return rest.substr(0, colon);
}

}  // namespace dz::deploy::compose_lines
