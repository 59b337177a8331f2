/*
 * Checks the text that terminal output is made of: colour codes, state labels, fields, tables,
 * error blocks and the escaping of control characters. Whether colour is on is a global setting,
 * so a test that depends on it holds a ColorScope, which sets it and puts it back. Output is
 * rendered into strings and largely compared whole, so padding and line ends count too.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "term/color.hpp"
#include "term/errors.hpp"
#include "term/output.hpp"
#include "term/table.hpp"
#include "term/visible.hpp"

namespace dz::term {
namespace {

// Scopes may nest, because locals are destroyed in reverse order: with on(true) followed by
// off(false), off puts back true and then on puts back the value from before the test.
class ColorScope {
 public:
  explicit ColorScope(bool on) : saved_(colorEnabled()) { setColorEnabled(on); }
  ~ColorScope() { setColorEnabled(saved_); }

 private:
  bool saved_;
};

// NO_COLOR counts by being non-empty, not by its meaning: "false" turns colour off just as "1"
// does, while an empty value acts like an unset one.
TEST(Color, DecisionNeedsTerminalAndNoColorUnsetOrEmpty) {
  struct Case {
    std::optional<std::string> noColor;
    bool terminal;
    bool want;
  } cases[] = {
      {std::nullopt, true, true},   {"", true, true}, {"1", true, false}, {"false", true, false},
      {std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    Environment env;
    if (c.noColor) env.set("NO_COLOR", *c.noColor);
    EXPECT_EQ(decideColor(env, c.terminal), c.want) << c.noColor.value_or("<unset>") << " " << c.terminal;
  }
}

TEST(Color, WrappersOnlyWhenEnabledAndNeverAroundEmptyText) {
  {
    // The inner block ends this scope before the colourless half begins.
    ColorScope on(true);
    EXPECT_EQ(red("x"), "\x1b[31mx\x1b[0m");
    EXPECT_EQ(bold(""), "");
  }
  ColorScope off(false);
  EXPECT_EQ(red("x"), "x");
}

TEST(Labels, StateLabelIsCaseSensitive) {
  ColorScope on(true);
  EXPECT_EQ(stateLabel("running"), green("running"));
  // A state that is not recognised comes back unstyled; an empty one becomes a dash.
  EXPECT_EQ(stateLabel("Running"), "Running");
  EXPECT_EQ(stateLabel("stopped"), yellow("stopped"));
  EXPECT_EQ(stateLabel("crashed"), red("crashed"));
  EXPECT_EQ(stateLabel(""), dim("-"));
  ColorScope off(false);
  EXPECT_EQ(stateLabel(""), "-");
}

TEST(Labels, FieldAlignsValuesWithoutColor) {
  ColorScope off(false);
  std::ostringstream out;
  // Label and colon fill 12 columns: "Name:" gets 7 spaces, "Company ID:" gets 1.
  field(out, "Name", "web");
  field(out, "Company ID", "7");
  EXPECT_EQ(out.str(), "  Name:       web\n  Company ID: 7\n");
}

TEST(Table, AlignsByCodePointsAndLeavesLastColumnUnpadded) {
  ColorScope off(false);
  std::ostringstream out;
  // The first column is 5 wide because of "short", plus a gap of 2. "café" has 5 bytes but 4 code
  // points, so it gets 3 spaces; counting bytes would give 2. The row with a single cell ends
  // without padding.
  renderTable(out, boldHeader({"NAME", "STATE", "NOTE"}),
              {{"café", "✓", "a"}, {"x", "running", "long note"}, {"short"}});
  EXPECT_EQ(out.str(),
            "NAME   STATE    NOTE\n"
            "café   ✓        a\n"
            "x      running  long note\n"
            "short\n");
}

TEST(Table, StyleAppliesToTextButNotToWidth) {
  ColorScope on(true);
  std::ostringstream out;
  // The styled cell is 11 bytes long but counts as 2 columns, so the header "A" gets 3 spaces.
  renderTable(out, {"A", "B"}, {{TableCell("up", [](std::string_view s) { return green(s); }), "z"}});
  EXPECT_EQ(out.str(), "A   B\n\x1b[32mup\x1b[0m  z\n");
}

TEST(PrettyErrorBlock, RendersTitleAndPairsDroppingTrailingKey) {
  ColorScope off(false);
  // Arguments after the title are read as key and value in turn; "orphan" has no value and is left
  // out.
  auto e = NewPrettyError("Backend API timed out", "detail", "no answer", "next", "retry", "orphan");
  EXPECT_STREQ(e.what(),
               "\n  ✗  Backend API timed out\n"
               "     detail:    no answer\n"
               "     next:      retry\n");
}

TEST(PrettyErrorBlock, ColourIsFixedWhenBuilt) {
  std::string built;
  {
    ColorScope on(true);
    built = NewPrettyError("T").what();
  }
  // Colour is off again or back to its old state here, yet the text keeps its codes. The two
  // resets come from bold nested inside red.
  EXPECT_NE(built.find("\x1b[31m\x1b[1m✗\x1b[0m\x1b[0m"), std::string::npos);
}

// ---- outside text ----

TEST(Visible, ControlsAreShownEscapedOrdinaryTextIsNot) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain ascii, ünïcödé, emoji 🚀, back\\slash \"q\"", "plain ascii, ünïcödé, emoji 🚀, back\\slash \"q\""},
      {"\x1b]0;pwned\x07title", "\\x1b]0;pwned\\x07title"},      // retitle
      {"red \x1b[31mtext\x1b[0m", "red \\x1b[31mtext\\x1b[0m"},  // recolour
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},                      // clear screen
      {"ok\rFAKE", "ok\\rFAKE"},                                 // overwrite the line
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m"},  // U+009B CSI
      {"bidi \xe2\x80\xae"
       "gnp.exe",
       "bidi \\u202egnp.exe"},  // U+202E override
      {"iso \xe2\x81\xa6x\xe2\x81\xa9", "iso \\u2066x\\u2069"},
      {"bad \xff byte", "bad \\xff byte"},
      {"tab\there\nline", "tab\\there\\nline"},
  };
  for (const auto& c : cases) EXPECT_EQ(visible(c.in), c.want) << c.in;
  // Keeping newlines does not keep carriage returns, which could still overwrite a line.
  EXPECT_EQ(visible("a\tb\nc\rd", {.keepNewlines = true, .keepTabs = true}), "a\tb\nc\\rd");
  EXPECT_EQ(visible("a\tb\nc", {.keepNewlines = false, .keepTabs = true}), "a\tb\\nc");
}

// Tables, fields and error blocks show outside text escaped, and measure
// what is shown.
TEST(Visible, TablesFieldsAndErrorBlocksEscape) {
  ColorScope off(false);
  std::ostringstream out;
  renderTable(out, {"NAME", "X"}, {{"\x1b[2Jevil", "1"}, {"ok", "2"}});
  // The escaped name is 11 characters wide, so with the gap of 2 the second column starts after
  // 13.
  EXPECT_EQ(out.str(), "NAME         X\n\\x1b[2Jevil  1\nok           2\n");
  out.str("");
  field(out, "Name", "web\rroot");
  // The style function gets text that is already escaped; escaping after it would break the codes
  // a style adds.
  field(out, "SSH", "u@h\x1b]0;t\x07", [](std::string_view s) { return "<" + std::string(s) + ">"; });
  EXPECT_EQ(out.str(), "  Name:       web\\rroot\n  SSH:        <u@h\\x1b]0;t\\x07>\n");
  EXPECT_STREQ(NewPrettyError("Stack \x1b[8mhidden", "name", "a\rb").what(),
               "\n  ✗  Stack \\x1b[8mhidden\n     name:      a\\rb\n");
}

TEST(SSHExit, MessageCarriesStatus) {
  SSHExitError e(3);
  EXPECT_STREQ(e.what(), "remote command exited with status 3");
  EXPECT_EQ(e.code(), 3);
}

}  // namespace
}  // namespace dz::term
