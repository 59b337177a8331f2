#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace dz::term {

struct TableCell {
  std::string text;                                   // plain text
  std::function<std::string(std::string_view)> style;  // optional

  TableCell(std::string t) : text(std::move(t)) {}  // NOLINT: cells from plain text
  TableCell(const char* t) : text(t) {}             // NOLINT
  TableCell(std::string t, std::function<std::string(std::string_view)> s)
      : text(std::move(t)), style(std::move(s)) {}
};
using TableRow = std::vector<TableCell>;

// Columns aligned by code points, two spaces apart, last column unpadded.
void renderTable(std::ostream& out, const TableRow& header, const std::vector<TableRow>& rows);

// Header cells styled bold.
TableRow boldHeader(const std::vector<std::string>& titles);

}  // namespace dz::term
