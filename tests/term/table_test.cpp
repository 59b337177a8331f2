#include "term/table.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace dz::term {
namespace {

TEST(WriteColumns, PadsToWidestCellIgnoringColourAndLeavesLastCellBare) {
  std::ostringstream out;
  writeColumns(out, {{"\x1b[1mNAME\x1b[0m", "STATE", "IMAGE"}, {"web", "running", "nginx"}, {"é", "x"}}, "  ");
  EXPECT_EQ(out.str(),
            "  \x1b[1mNAME\x1b[0m  STATE    IMAGE\n"
            "  web   running  nginx\n"
            "  é     x\n");
  EXPECT_EQ(columnWidths({{"ab", "c"}, {"abcd"}, {}}), (std::vector<size_t>{4, 1}));
}

TEST(RenderTable, ColumnsFollowTheHeaderAndEscapeControlCharacters) {
  std::ostringstream out;
  renderTable(out, {"ID", "NAME", "EMAIL"}, {{"1", "a\tb", "x@y"}, {"22", "c"}});
  EXPECT_EQ(out.str(),
            "ID  NAME  EMAIL\n"
            "1   a\\tb  x@y\n"
            "22  c   \n");
}

}  // namespace
}  // namespace dz::term
