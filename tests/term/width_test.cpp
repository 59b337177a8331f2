// Columns line up by what the terminal shows, with colour on or off.
#include <gtest/gtest.h>

#include <sstream>

#include "term/color.hpp"
#include "term/output.hpp"
#include "term/table.hpp"
#include "term/width.hpp"

namespace dz::term {
namespace {

TEST(DisplayWidth, CountsWhatTheTerminalShows) {
  struct Case {
    std::string text;
    size_t width;
  } cases[] = {
      {"", 0},
      {"plain", 5},
      {"\x1b[1;34mbold blue\x1b[0m", 9},
      {"\x1b]0;title\a", 0},
      {"\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\", 4},
      {"日本", 4},
      {"ｗｉｄｅ", 8},
      {"e\xcc\x81", 1},  // e and a combining acute
      {"caf\xc3\xa9", 4},
      {"\xff", 1},    // invalid byte
      {"\x1b[3", 0},  // cut-off escape
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

class Aligned : public ::testing::Test {
 protected:
  ~Aligned() override { setColorEnabled(false); }
  std::string table(bool colour) {
    setColorEnabled(colour);
    std::ostringstream out;
    renderTable(out, {TableCell("NAME", [](std::string_view s) { return bold(s); }), "STATE"},
                {{TableCell("web", [](std::string_view s) { return cyan(s); }), "running"}, {"日本", "ok"}});
    return out.str();
  }
  static std::string stripEscapes(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\x1b') {
        while (i < s.size() && s[i] != 'm') ++i;
        continue;
      }
      out += s[i];
    }
    return out;
  }
};

TEST_F(Aligned, TablesLineUpWithAndWithoutColour) {
  const std::string plain = table(false);
  EXPECT_EQ(plain, "NAME  STATE\nweb   running\n日本  ok\n");
  const std::string coloured = table(true);
  EXPECT_NE(coloured, plain);
  EXPECT_EQ(stripEscapes(coloured), plain);
}

TEST_F(Aligned, PaddingIgnoresColourCodes) {
  setColorEnabled(true);
  EXPECT_EQ(stripEscapes(padRight(bold("ab"), 5)), "ab   ");
  setColorEnabled(false);
  EXPECT_EQ(padRight("ab", 5), "ab   ");
  EXPECT_EQ(padRight("日本", 5), "日本 ");
}

}  // namespace
}  // namespace dz::term
