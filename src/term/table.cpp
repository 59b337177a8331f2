#include "term/table.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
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
  auto texts = [&](const TableRow& row) {
    std::vector<std::string> t;
    for (size_t i = 0; i < std::min(cols, row.size()); ++i) t.push_back(row[i].text);
    return t;
  };
  std::vector<std::vector<std::string>> all{texts(header)};
  for (const auto& r : rows) all.push_back(texts(r));
  std::vector<size_t> widths = columnWidths(all);
  widths.resize(cols, 0);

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

std::vector<size_t> columnWidths(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], displayWidth(row[i]));
    }
  return widths;
}

void writeColumns(std::ostream& out, const std::vector<std::vector<std::string>>& rows, std::string_view indent) {
  const std::vector<size_t> widths = columnWidths(rows);
  for (const auto& row : rows) {
    out << indent;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i + 1 == row.size())
        out << row[i];
      else
        out << padRight(row[i], widths[i]) << "  ";
    }
    out << '\n';
  }
}

std::string alignColumns(std::string_view text) {
  using Line = std::vector<std::string_view>;
  std::vector<Line> lines;
  for (std::string_view rest = text;;) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    Line cells;
    for (;;) {
      size_t tab = line.find('\t');
      cells.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    lines.push_back(std::move(cells));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  constexpr size_t padding = 2;
  std::string out;
  std::vector<size_t> widths;
  auto writeLines = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const Line& cells = lines[i];
      for (size_t j = 0; j < cells.size(); ++j) {
        out += cells[j];
        if (j < widths.size()) out.append(widths[j] - std::min(widths[j], displayWidth(cells[j])), ' ');
      }
      if (i + 1 < lines.size()) out += '\n';
    }
  };
  // A column block is a run of lines that all have a tab-terminated cell in
  // that column; each block gets its own width.
  auto format = [&](auto& self, size_t line0, size_t line1) -> void {
    size_t column = widths.size();
    for (size_t cur = line0; cur < line1; ++cur) {
      if (column + 1 >= lines[cur].size()) continue;
      writeLines(line0, cur);
      line0 = cur;
      size_t width = 0;
      for (; cur < line1 && column + 1 < lines[cur].size(); ++cur)
        width = std::max(width, displayWidth(lines[cur][column]) + padding);
      widths.push_back(width);
      self(self, line0, cur);
      widths.pop_back();
      line0 = cur;
      if (cur == line1) break;
    }
    writeLines(line0, line1);
  };
  format(format, 0, lines.size());
  return out;
}

TableRow boldHeader(const std::vector<std::string>& titles) {
  TableRow row;
  for (const auto& t : titles) row.emplace_back(t, [](std::string_view s) { return bold(s); });
  return row;
}

}  // namespace dz::term
