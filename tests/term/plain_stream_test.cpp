// Colour follows each stream: escape codes are dropped on the way to a
// stream that is not a terminal, and a dumb terminal gets none.
#include <gtest/gtest.h>

#include <sstream>

#include "base/env.hpp"
#include "term/color.hpp"
#include "term/plain_stream.hpp"

namespace dz::term {
namespace {

TEST(PlainTextBuffer, DropsEscapeSequencesEvenWhenSplitAcrossWrites) {
  struct Case {
    std::vector<std::string> pieces;
    std::string want;
  } cases[] = {
      {{"\x1b[1;31m✗ failed\x1b[0m\n"}, "✗ failed\n"}, {{"\x1b", "[3", "3m[warn]", "\x1b[", "0m text"}, "[warn] text"},
      {{"\x1b]0;title\a", "after"}, "after"},          {{"\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\."}, "link."},
      {{"plain [ok] text"}, "plain [ok] text"},
  };
  for (const auto& c : cases) {
    std::ostringstream target;
    PlainTextBuffer buf(target.rdbuf());
    std::ostream out(&buf);
    for (const auto& p : c.pieces) out << p;
    out.put('!').flush();
    EXPECT_EQ(target.str(), c.want + "!");
  }
}

TEST(PlainTextBuffer, DumbTerminalGetsNoColour) {
  Environment env;
  env.set("TERM", "dumb");
  EXPECT_FALSE(decideColor(env, true));
  env.set("TERM", "xterm-256color");
  EXPECT_TRUE(decideColor(env, true));
}

}  // namespace
}  // namespace dz::term
