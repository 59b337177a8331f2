#include "term/table.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "term/color.hpp"
#include "term/visible.hpp"
#include "term/width.hpp"

namespace dz::term {

namespace {

// Cell texts are plain text, much of it from outside: control characters
// are shown escaped before anything is measured or styled.
TableRow visibleRow(const TableRow& row) {
  TableRow shown;
  shown.reserve(row.size());
  for (const auto& cell : row) shown.emplace_back(visible(cell.text), cell.style);
  return shown;
}

}  // namespace

void renderTable(std::ostream& out, const TableRow& headerIn, const std::vector<TableRow>& rowsIn) {
  const TableRow header = visibleRow(headerIn);
  std::vector<TableRow> rows;
  rows.reserve(rowsIn.size());
  for (const auto& r : rowsIn) rows.push_back(visibleRow(r));
  const size_t cols = header.size();
  std::vector<size_t> widths(cols, 0);
  auto measure = [&](const TableRow& row) {
    for (size_t i = 0; i < std::min(cols, row.size()); ++i)
      widths[i] = std::max(widths[i], displayWidth(row[i].text));
  };
  measure(header);
  for (const auto& r : rows) measure(r);

  auto printRow = [&](const TableRow& row) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      const auto& cell = row[i];
      line += cell.style ? cell.style(cell.text) : cell.text;
      if (i + 1 < cols) {
        size_t w = displayWidth(cell.text);
        if (widths[i] > w) line.append(widths[i] - w, ' ');
      }
    }
    out << line << '\n';
  };
  printRow(header);
  for (const auto& r : rows) printRow(r);
}

TableRow boldHeader(const std::vector<std::string>& titles) {
  TableRow row;
  for (const auto& t : titles) row.emplace_back(t, [](std::string_view s) { return bold(s); });
  return row;
}

}  // namespace dz::term
