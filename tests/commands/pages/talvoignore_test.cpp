// The ignore-file matcher: syntax, glob translation and verdicts.
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "commands/pages/talvoignore.hpp"
#include "support/temp_dir.hpp"

namespace dz::commands::pages {
namespace {

struct Verdict {
  const char* file;  // ignore file content
  const char* path;  // relative path
  bool isDir;
  bool ignored;
};

TEST(TalvoIgnore, Verdicts) {
  const Verdict cases[] = {
      // Comments, blanks and lines that reduce to nothing ignore nothing.
      {"# x\n\n   \n!\n/\n./\n", "x", false, false},
      {"# x\n\n!\n/\n./\n", "dir", true, false},
      // An escaped hash is a literal name; a plain one is a comment.
      {"\\#notes\n", "#notes", false, true},
      {"#notes\n", "#notes", false, false},
      // A pattern without a slash matches one element at any depth.
      {"*.tmp\n", "a.tmp", false, true},
      {"*.tmp\n", "dir/b.tmp", false, true},
      {"*.tmp\n", "a.tmp.bak", false, false},
      {"node_modules\n", "web/node_modules", true, true},
      // Anchored and slashed patterns match the whole path.
      {"/build\n", "build", true, true},
      {"/build\n", "src/build", true, false},
      {"build\n", "src/build", true, true},
      {"docs/build\n", "docs/build", true, true},
      {"docs/build\n", "x/docs/build", true, false},
      // Directory-only patterns: the directory and what lies below it.
      {"build/\n", "build", true, true},
      {"build/\n", "build/a/b.js", false, true},
      {"build/\n", "build", false, false},
      {"build/\n", "src/build/x", false, true},
      // Double stars.
      {"**/cache\n", "cache", true, true},
      {"**/cache\n", "a/b/cache", true, true},
      {"assets/**\n", "assets/img/a.png", false, true},
      {"assets/**\n", "assets", true, false},
      {"a/**/b\n", "a/b", false, true},
      {"a/**/b\n", "a/x/b", false, true},
      {"a/**/b\n", "a/x/y/b", false, true},
      {"a/**/b\n", "a/x/c", false, false},
      // "?" is one character of one element, multi-byte characters included.
      {"?.txt\n", "a.txt", false, true},
      {"?.txt\n", "ab.txt", false, false},
      {"?.txt\n", "\xC3\xA9.txt", false, true},
      {"a?b\n", "a/b", false, false},
      // No character classes or braces: these are literal.
      {"[abc].txt\n", "[abc].txt", false, true},
      {"[abc].txt\n", "a.txt", false, false},
      {"{a,b}.css\n", "{a,b}.css", false, true},
      {"a+(b).c\n", "a+(b).c", false, true},
      {"a.c\n", "abc", false, false},
      {"caf\xC3\xA9.css\n", "caf\xC3\xA9.css", false, true},
      // Bytes that are not UTF-8 count as one character each.
      {"*.tmp\n", "bad\xFF.tmp", false, true},
      {"?.txt\n", "\xFF.txt", false, true},
      {"?.txt\n", "\xFF\xFE.txt", false, false},
      // Case matters.
      {"*.LOG\n", "x.log", false, false},
      // Backslashes in patterns and paths are separators.
      {"assets\\img\n", "assets/img", true, true},
      {"assets/img\n", "assets\\img", true, true},
      // The last matching line wins.
      {"*.log\n!keep.log\n", "keep.log", false, false},
      {"*.log\n!keep.log\n", "other.log", false, true},
      {"!keep.log\n*.log\n", "keep.log", false, true},
      // CRLF line ends and surrounding blanks change nothing.
      {"*.tmp\r\n  /build/  \r\n", "a.tmp", false, true},
      {"*.tmp\r\n  /build/  \r\n", "build", true, true},
      // Dots in patterns and paths are cleaned away.
      {"./a/../b/\n", "b", true, true},
      {"x\n", "./x", false, true},
      {"x\n", "", false, false},
  };
  for (const auto& c : cases) {
    auto m = newTalvoIgnoreMatcher(c.file);
    EXPECT_EQ(Ignored(&m, c.path, c.isDir), c.ignored)
        << "file " << ::testing::PrintToString(std::string(c.file)) << " path " << c.path << " dir " << c.isDir;
  }
  EXPECT_FALSE(Ignored(nullptr, "anything", false));
}

TEST(TalvoIgnore, PatternFields) {
  auto m = newTalvoIgnoreMatcher("!/docs//./api/\n\\#x\n");
  ASSERT_EQ(m.patterns.size(), 2u);
  const auto& p = m.patterns[0];
  EXPECT_EQ(p.pattern, "docs/api");
  EXPECT_TRUE(p.negate);
  EXPECT_TRUE(p.anchored);
  EXPECT_TRUE(p.dirOnly);
  EXPECT_TRUE(p.hasSlash);
  EXPECT_EQ(m.patterns[1].pattern, "#x");
  EXPECT_FALSE(m.patterns[1].anchored);
}

TEST(TalvoIgnore, GlobTranslation) {
  EXPECT_EQ(ignoreGlobToRegexp("**/a/**/*.?s**"), "(?:.*/)?a/(?:.*/)?[^/]*\\.[^/]s.*");
  EXPECT_EQ(ignoreGlobToRegexp("a+b(c)[d]{e}|^$\\"), "a\\+b\\(c\\)\\[d\\]\\{e\\}\\|\\^\\$\\\\");
  EXPECT_EQ(ignoreGlobToRegexp("***"), ".*[^/]*");
}

TEST(TalvoIgnore, BadPatternNamesTheLine) {
  try {
    newTalvoIgnoreMatcher("ok\n  bad\xFF  \r\n");
    FAIL() << "expected a parse error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("parse ignore pattern \"  bad\\xff  \": ", 0), 0u) << e.what();
  }
}

TEST(TalvoIgnore, LoadingTheFile) {
  dz::testing::TempDir dir;
  Context ctx;
  ctx.cwd = dir.path();
  // Missing: nothing ignored unless the file was named explicitly.
  EXPECT_TRUE(loadTalvoIgnore(ctx, ".talvoignore", false).patterns.empty());
  EXPECT_TRUE(loadTalvoIgnore(ctx, "", true).patterns.empty());
  try {
    loadTalvoIgnore(ctx, "nope.txt", true);
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "read nope.txt: open nope.txt: No such file or directory");
  }
  // Relative to the working directory.
  dir.write("rules", "*.log\n");
  EXPECT_EQ(loadTalvoIgnore(ctx, "rules", true).patterns.size(), 1u);
  // A directory cannot be read as the ignore file.
  dir.write("sub/x", "");
  EXPECT_THROW(loadTalvoIgnore(ctx, "sub", false), Error);
}

TEST(TalvoIgnore, CleanRelativePagePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {".", ""},
      {"/", ""},        {"///", ""},
      {"./", ""},       {"a//b/./c", "a/b/c"},
      {"/a/b", "a/b"},  {"a\\b\\c.txt", "a/b/c.txt"},
      {"a/../b", "b"},  {"a/..", ""},
      {"../x", "../x"}, {"a/../../x", "../x"},
      {"a/b/", "a/b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanRelativePagePath(in), want) << in;
}

}  // namespace
}  // namespace dz::commands::pages
