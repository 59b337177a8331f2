#include <gtest/gtest.h>

#include <sstream>

#include "term/color.hpp"
#include "term/errors.hpp"
#include "term/output.hpp"
#include "term/table.hpp"

namespace dz::term {
namespace {

class ColorScope {
 public:
  explicit ColorScope(bool on) : saved_(colorEnabled()) { setColorEnabled(on); }
  ~ColorScope() { setColorEnabled(saved_); }

 private:
  bool saved_;
};

TEST(Color, DecisionNeedsTerminalAndNoColorUnsetOrEmpty) {
  struct Case {
    std::optional<std::string> noColor;
    bool terminal;
    bool want;
  } cases[] = {
      {std::nullopt, true, true}, {"", true, true}, {"1", true, false}, {"false", true, false},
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
  field(out, "Name", "web");
  field(out, "Company ID", "7");
  EXPECT_EQ(out.str(), "  Name:       web\n  Company ID: 7\n");
}

TEST(Table, AlignsByCodePointsAndLeavesLastColumnUnpadded) {
  ColorScope off(false);
  std::ostringstream out;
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
  renderTable(out, {"A", "B"}, {{TableCell("up", [](std::string_view s) { return green(s); }), "z"}});
  EXPECT_EQ(out.str(), "A   B\n\x1b[32mup\x1b[0m  z\n");
}

TEST(PrettyErrorBlock, RendersTitleAndPairsDroppingTrailingKey) {
  ColorScope off(false);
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
  EXPECT_NE(built.find("\x1b[31m\x1b[1m✗\x1b[0m\x1b[0m"), std::string::npos);
}

TEST(SSHExit, MessageCarriesStatus) {
  SSHExitError e(3);
  EXPECT_STREQ(e.what(), "remote command exited with status 3");
  EXPECT_EQ(e.code(), 3);
}

}  // namespace
}  // namespace dz::term
