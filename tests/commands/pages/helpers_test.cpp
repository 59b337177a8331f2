// Naming, display and path rules of the page commands, and the push plan.
#include <gtest/gtest.h>

#include <sstream>

#include "base/timestamp.hpp"
#include "base/units.hpp"

#include "commands/pages/listing.hpp"
#include "commands/pages/push.hpp"
#include "commands/pages/resolve.hpp"

namespace dz::commands::pages {
namespace {

using namespace std::chrono;

// Checks the helper functions behind the page commands by calling them directly, without running
// the CLI or the fake platform. The first half covers names, display text, byte counts and the
// cleaning of delete and list paths. The second half builds local files and remote entries with
// small factory functions, checks when a pair counts as identical, and then checks how whole lists
// are sorted into a push plan and how that plan is printed. Many tests are tables of input and
// expected output, so a new rule usually means a new row.
TEST(PageNames, DefaultNameForTarget) {
  // Exceeds the 255-byte limit. Without a target the name is cut to 255; with target x the suffix
  // "-x" needs 2 bytes, leaving 253 for the directory.
  const std::string long300(300, 'd');
  struct Case {
    // The target has priority when space is short: 254 bytes plus a hyphen leave 255 - 255 = 0 for
    // the directory, so the target stands alone, while 253 leave exactly one byte. In the row with
    // blanks, the cut at 253 keeps 250 letters and 3 blanks, and trimming gives 250 again. In the
    // last row 254 + 2 = 256 is too long, so the whole two-byte character goes.
    std::string dir, target, want;
  } cases[] = {
      {"shop", "staging", "shop-staging"},
      {"shop", "default", "shop"},
      {"shop", "  ", "shop"},
      {" shop ", " x ", "shop-x"},
      {"", "", "page"},
      {".", "prod", "page-prod"},
      {"\\", "", "page"},
      {long300, "", std::string(255, 'd')},
      {long300, "x", std::string(253, 'd') + "-x"},
      // The cut lands on blanks, which are trimmed before the suffix.
      {std::string(250, 'd') + "     " + std::string(45, 'e'), "x", std::string(250, 'd') + "-x"},
      {"shop", std::string(254, 't'), std::string(254, 't')},
      {"shop", std::string(253, 't'), std::string(1, 's') + "-" + std::string(253, 't')},
      // Never cut inside a character: "é" is two bytes.
      {std::string(254, 'd') + "\xC3\xA9", "", std::string(254, 'd')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(defaultPageNameForTarget(c.dir, c.target), c.want) << c.dir << " / " << c.target;
}

TEST(PageNames, Validation) {
  EXPECT_NO_THROW(validatePageName("a"));
  EXPECT_NO_THROW(validatePageName(std::string(255, 'x')));
  // The length is measured after trimming: 259 characters come in, but 255 count.
  EXPECT_NO_THROW(validatePageName("  " + std::string(255, 'x') + "  "));
  for (const std::string& bad : {std::string(), std::string(" \t "), std::string(256, 'x')}) {
    // Caught by hand so the message can be compared too; ADD_FAILURE reports a name that was
    // wrongly accepted.
    try {
      validatePageName(bad);
      ADD_FAILURE() << "accepted " << bad.size() << " bytes";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "page name must be 1-255 characters");
    }
  }
}

TEST(PageDisplay, NameAndDomains) {
  api::Page p;
  // Fields are filled from the weakest source to the strongest, so each check shows a new one
  // taking over: ID, then Slug, then Name.
  p.ID = 12;
  EXPECT_EQ(pageDisplayName(p), "page-12");
  p.Slug = "slug";
  EXPECT_EQ(pageDisplayName(p), "slug");
  p.Name = "Name";
  EXPECT_EQ(pageDisplayName(p), "Name");

  p.Domain = "d.example";
  // d.example stands in both fields but may appear only once in the result, and the blank entry is
  // dropped.
  p.Domains = {"d.example", "", "e.example"};
  EXPECT_EQ(pageDomains(p), (std::vector<std::string>{"d.example", "e.example"}));
  // Once AllDomains has entries it replaces the other two fields: d.example and e.example vanish
  // from the result.
  p.AllDomains = {"a.example", "", "a.example", "b.example"};
  EXPECT_EQ(pageDomains(p), (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_TRUE(pageDomains(api::Page{}).empty());
}

TEST(ByteCount, Units) {
  // The unit is picked before rounding, so 1048575 / 1024 = 1023.999 prints as "1024.0 KiB" and
  // not as 1.0 MiB. PiB is the largest unit, so bigger values just grow: INT64_MAX is about 2^63 /
  // 2^50 = 8192.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {int64_t(5) << 30, "5.0 GiB"},
      {int64_t(3) << 40, "3.0 TiB"},
      {int64_t(1) << 50, "1.0 PiB"},
      {int64_t(2048) << 50, "2048.0 PiB"},
      {INT64_MAX, "8192.0 PiB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(formatByteCount(n), want) << n;
}

TEST(DeletePaths, Cleaning) {
  // Backslashes count as separators, and a path that collapses to nothing, such as a/.., means the
  // root. The root is written "/", while other results carry no leading or trailing slash.
  const std::pair<const char*, const char*> ok[] = {
      {"/", "/"},  {".", "/"},         {" / ", "/"},        {"./", "/"},     {"a/..", "/"},
      {"\\", "/"}, {"./a//b/", "a/b"}, {"/a.txt", "a.txt"}, {"a\\b", "a/b"}, {" x ", "x"},
  };
  for (const auto& [in, want] : ok) EXPECT_EQ(cleanPageDeletePath(in), want) << in;

  // The escape message quotes the cleaned path, so a/../../x is reported as ../x. The blank
  // message quotes the input as given, with a tab shown as \t.
  const std::pair<const char*, const char*> bad[] = {
      {"../x", "path \"../x\" escapes the page root"},
      {"a/../../x", "path \"../x\" escapes the page root"},
      {"..", "path \"..\" escapes the page root"},
      // Blank paths are refused instead of meaning "everything".
      {"", "path \"\" is blank; pass \"/\" (or no path at all) to delete all content"},
      {"  \t", "path \"  \\t\" is blank; pass \"/\" (or no path at all) to delete all content"},
  };
  for (const auto& [in, msg] : bad) {
    try {
      cleanPageDeletePath(in);
      ADD_FAILURE() << "accepted " << in;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), msg);
    }
  }
}

TEST(DeletePaths, Normalizing) {
  // No paths at all means the whole page, unlike a blank entry in the list, which throws.
  EXPECT_EQ(normalizeDeletePaths({}), (std::vector<std::string>{"/"}));
  // Duplicates are found after cleaning, so ./a.txt merges with a.txt.
  EXPECT_EQ(normalizeDeletePaths({"a.txt", "b.txt", "./a.txt"}), (std::vector<std::string>{"a.txt", "b.txt"}));
  // One bad entry rejects the whole call, even when the others are valid.
  EXPECT_THROW(normalizeDeletePaths({"a.txt", ""}), Error);
  EXPECT_THROW(normalizeDeletePaths({"a.txt", "../b"}), Error);
}

TEST(ListPath, Cleaning) {
  // Unlike for deletion, a blank path is fine here, and the root is the empty string instead of
  // "/".
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"/", ""}, {" . ", ""}, {"/img/", "img"}, {"\\img\\x", "img/x"}, {"a/../b", "b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPageListPath(in), want) << in;
}

// ---- push plan ----

api::FileTime at(const char* rfc3339) {
  // Keeps the fraction of a second, so the cases can place two times inside the same second or
  // just across its boundary.
  auto ts = Timestamp::Parse(rfc3339);
  return api::FileTime(seconds(ts.UnixSeconds()) + nanoseconds(ts.Nanos()));
}

// An empty time stands for a file whose modification time is unknown.
pageUploadFile local(const std::string& rel, int64_t size, std::optional<api::FileTime> t) {
  return pageUploadFile{"root/" + rel, rel, size, t};
}

api::PageFileEntry remote(const std::string& path, int64_t size, const std::string& modified,
                          const std::string& type = "file") {
  return api::PageFileEntry{path, path, type, size, modified};
}

// Times are compared by whole second, not by distance: 30.2 and 30.9 match, but 30.9 and 31.1 do
// not, though only 0.2 s apart. Zones are converted first, so 12:20:30+02:00 equals 10:20:30Z. If
// either time is missing or unreadable, the file counts as different, and a directory never
// matches.
TEST(PushPlan, RemoteMatch) {
  const auto t = at("2024-05-01T10:20:30.2Z");
  struct Case {
    const char* what;
    pageUploadFile l;
    api::PageFileEntry r;
    bool match;
  } cases[] = {
      {"same second", local("a", 5, t), remote("a", 5, "2024-05-01T10:20:30.9Z"), true},
      {"other zone", local("a", 5, t), remote("a", 5, "2024-05-01T12:20:30+02:00"), true},
      {"next second", local("a", 5, at("2024-05-01T10:20:30.9Z")), remote("a", 5, "2024-05-01T10:20:31.1Z"), false},
      {"size", local("a", 5, t), remote("a", 6, "2024-05-01T10:20:30Z"), false},
      {"empty time", local("a", 5, t), remote("a", 5, ""), false},
      {"bad time", local("a", 5, t), remote("a", 5, "yesterday"), false},
      {"no local time", local("a", 5, std::nullopt), remote("a", 5, "2024-05-01T10:20:30Z"), false},
      {"directory", local("a", 0, t), remote("a", 0, "2024-05-01T10:20:30Z", "dir"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(remotePageFileMatches(c.l, c.r), c.match) << c.what;
}

TEST(PushPlan, ListsAndOrder) {
  const char* when = "2024-05-01T10:20:30Z";
  const auto t = at(when);
  std::vector<pageUploadFile> files = {local("a.txt", 1, t), local("b/c.txt", 1, t), local("b.txt", 1, t),
                                       local("same.txt", 3, t)};
  // Only gone/x.txt, which loses its leading slash, and one old.txt should survive as remote-only.
  // same.txt exists locally; the directory, the path leading outside and the bare root are passed
  // over.
  std::vector<api::PageFileEntry> rem = {
      remote("same.txt", 3, when),   remote("/gone/x.txt", 1, when),    remote("old.txt", 1, when),
      remote("dir", 0, when, "dir"), remote("../outside.txt", 1, when), remote("/", 1, when),
      remote("old.txt", 1, when),  // listed twice
  };

  auto plan = planPagePush(files, rem, false, true);
  std::vector<std::string> uploads;
  for (const auto& f : plan.uploads) uploads.push_back(f.RelPath);
  // Uploads keep the order of the input: sorted, b.txt would come before b/c.txt.
  EXPECT_EQ(uploads, (std::vector<std::string>{"a.txt", "b/c.txt", "b.txt"}));
  ASSERT_EQ(plan.unchanged.size(), 1u);
  EXPECT_EQ(plan.unchanged[0].RelPath, "same.txt");
  // Sorted as whole strings; never a path outside the page.
  EXPECT_EQ(plan.remoteOnly, (std::vector<std::string>{"gone/x.txt", "old.txt"}));

  // With both flags reversed, same.txt is uploaded although it matches, and nothing is listed for
  // deletion.
  auto forced = planPagePush(files, rem, true, false);
  EXPECT_EQ(forced.uploads.size(), 4u);
  EXPECT_TRUE(forced.unchanged.empty());
  EXPECT_TRUE(forced.remoteOnly.empty());

  auto deletes =
      planPagePush({}, {remote("b/c.txt", 1, when), remote("b.txt", 1, when), remote("a.txt", 1, when)}, false, true);
  // '.' sorts before '/' in ASCII, so b.txt precedes b/c.txt.
  EXPECT_EQ(deletes.remoteOnly, (std::vector<std::string>{"a.txt", "b.txt", "b/c.txt"}));
}

TEST(PushPlan, Printing) {
  std::ostringstream empty;
  printPagePushPlan(empty, {});
  EXPECT_EQ(empty.str(), "    No changes\n");
  pagePushPlan plan;
  plan.uploads = {local("new.txt", 1, std::nullopt)};
  plan.unchanged = {local("same.txt", 1, std::nullopt)};
  plan.remoteOnly = {"old.txt"};
  std::ostringstream out;
  printPagePushPlan(out, plan);
  // Groups print in a fixed order, and "skip" is padded to the six letters of the other labels so
  // the paths line up.
  EXPECT_EQ(out.str(), "    upload new.txt\n    skip   same.txt\n    delete old.txt\n");
}

}  // namespace
}  // namespace dz::commands::pages
