#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace dz::term {

struct TableCell {
  std::string text;                                    // plain text
  std::function<std::string(std::string_view)> style;  // optional

  TableCell(std::string t) : text(std::move(t)) {}  // NOLINT: cells from plain text
  TableCell(const char* t) : text(t) {}             // NOLINT
  TableCell(std::string t, std::function<std::string(std::string_view)> s) : text(std::move(t)), style(std::move(s)) {}
};
using TableRow = std::vector<TableCell>;

// Columns aligned by code points, two spaces apart, last column unpadded.
void renderTable(std::ostream& out, const TableRow& header, const std::vector<TableRow>& rows);

// Per column, the widest of its cells as the terminal shows them (colour
// codes take no room).
std::vector<size_t> columnWidths(const std::vector<std::vector<std::string>>& rows);

// Lines of cells, each after `indent`, cells two blanks apart and padded to
// their column's widest cell, the last cell of a line unpadded. Cells are
// written as given, so outside text must be escaped first.
void writeColumns(std::ostream& out, const std::vector<std::vector<std::string>>& rows, std::string_view indent);

// Aligns tab-separated cells into columns: a column is as wide as its
// widest cell plus two spaces, the last cell of a line is not padded, and a
// line without tabs ends the columns above it.
std::string alignColumns(std::string_view text);

// Header cells styled bold.
TableRow boldHeader(const std::vector<std::string>& titles);

}  // namespace dz::term
