// `pages list`, `info`, `files` and `delete`.
#include "pages_fixture.hpp"

namespace dz::testing {
namespace {

// Runs the pages list, info, files and delete commands against seeded fake companies and compares
// their output and requests exactly. Two fixtures split the work: the first adds companies and
// pages to the common site for the reading commands, the second binds page 70 and gives it files
// to delete. bind picks the page that a command acts on when no --page-id is given, so it has to
// precede such runs. Pages, files and the request log are shared by all runs within a test, so the
// order of runs and of injected failures matters.
class Admin : public PagesTest {
 protected:
  // Runs before each test, so changes that one test makes to the seeded pages don't reach the
  // next.
  void SetUp() override {
    seedSite();
    fx.fake.withState([](FakeState& s) {
      // The empty name makes the list show the company by its email address.
      s.addCompany(5, "", "five@example.com");
      s.addCompany(9, "Nine");
      // Has no name, slug or usage, which exercises the fallbacks "page-52" and "-". It is added
      // before page 51 on purpose for the order checks: the list of all companies shows 51 first,
      // the list of one company keeps 52 first.
      s.pages.addPage(5, json::parse(R"({"id": 52, "name": "", "slug": "", "used_bytes": null})"));
      // 1536 bytes is 1.5 times 1024 and is shown as 1.5 KiB.
      s.pages.addPage(5, json::parse(R"({"id": 51, "name": "docs", "all_domains": ["docs.example", "docs.talvo.page"],
                                        "used_bytes": 1536})"));
      s.pages.addPage(9, json::parse(R"({"id": 90, "name": "nine"})"));
    });
  }
};

TEST_F(Admin, ListAcrossCompanies) {
  auto r = fx.run({"pages", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID  COMPANY               NAME     DOMAINS                            USED\n"
            "51  five@example.com (5)  docs     docs.example, docs.talvo.page      1.5 KiB\n"
            "52  five@example.com (5)  page-52                                     -\n"
            "70  Acme (7)              site     site.talvo.page, www.site.example  0 B\n"
            "90  Nine (9)              nine                                        -\n");

  // One company failing leaves the others.
  fx.fake.fail("GET", "/api-n/9/pages", 500, "boom");
  // A partial result still exits with 0: the failing company's rows are missing and the others
  // remain.
  auto partial = fx.run({"pages", "list"});
  ASSERT_EQ(partial.exitCode, 0) << partial.err;
  EXPECT_FALSE(contains(partial.out, "nine"));
  EXPECT_TRUE(contains(partial.out, "docs"));

  // Only when every company fails is it an error.
  for (const char* c : {"/api-n/5/pages", "/api-n/7/pages", "/api-n/9/pages"}) fx.fake.fail("GET", c, 503, "down");
  auto none = fx.run({"pages", "list"});
  EXPECT_EQ(none.exitCode, 1);

  // Company 5 answers again although its failure was injected just above, so that failure does not
  // outlast the previous run.
  auto one = fx.run({"pages", "list", "--company", "5"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  // With a company given, the column holds the bare ID instead of name and ID, and the rows keep
  // the platform's order.
  EXPECT_EQ(one.out,
            "ID  COMPANY  NAME     DOMAINS                        USED\n"
            "52  5        page-52                                 -\n"
            "51  5        docs     docs.example, docs.talvo.page  1.5 KiB\n");
}

TEST_F(Admin, ListAsJSON) {
  // Turns the list into an explicit null. The output must show it as an empty array, the same as
  // for page 52, which was seeded without the key.
  fx.fake.withState([](FakeState& s) { s.pages.findPage(5, 51)->set("domains", nullptr); });
  auto r = fx.run({"pages", "list", "--company", "5", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Lists the platform left out are empty, a missing usage is null.
  EXPECT_EQ(json::parse(r.out), json::parse(R"([
      {"all_domains": [], "company_id": 5, "created_at": "2024-01-01T00:00:00Z", "default_domain_enabled": true,
       "domain": "", "domains": [], "id": 52, "name": "", "owner": "", "path": "", "redirect_to_first": false,
       "slug": "", "updated_at": "2024-01-01T00:00:00Z", "used_bytes": null},
      {"all_domains": ["docs.example", "docs.talvo.page"], "company_id": 5, "created_at": "2024-01-01T00:00:00Z",
       "default_domain_enabled": true, "domain": "", "domains": [], "id": 51, "name": "docs", "owner": "",
       "path": "", "redirect_to_first": false, "slug": "", "updated_at": "2024-01-01T00:00:00Z",
       "used_bytes": 1536}
  ])"))
      << r.out;

  // Company 11 was not seeded. No pages still means a valid empty array, so a script can parse the
  // output without a special case.
  EXPECT_EQ(fx.run({"pages", "list", "--company", "11", "--json"}).out, "[]\n");

  // A company that fails is reported on standard error; the array stays whole.
  fx.fake.fail("GET", "/api-n/9/pages", 500, "boom");
  // Standard output must parse on its own, which is why the warning about company 9 may appear on
  // standard error alone.
  auto partial = fx.run({"pages", "list", "--json"});
  ASSERT_EQ(partial.exitCode, 0) << partial.err;
  EXPECT_NE(partial.err, "");
  std::vector<int64_t> ids;
  // Held in a variable because, before C++23, a temporary parsed inside the range expression would
  // be destroyed before the loop body runs.
  const json::Value listed = json::parse(partial.out);
  for (const auto& p : listed.asArray()) ids.push_back(std::stoll(p.find("id")->asNumber().text()));
  // Page 90 belongs to the failing company and is absent, and the rest is in ascending order.
  EXPECT_EQ(ids, (std::vector<int64_t>{51, 52, 70}));
}

TEST_F(Admin, InfoTextAndJSON) {
  // Makes page 70 of company 7 the default for the first run, which names no page.
  bind(7, 70, "site");
  auto r = fx.run({"pages", "info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Page site (id=70)\n\n"
            "Details\n"
            "  Company:    7\n"
            "  Slug:       site\n"
            "  Default:    enabled\n"
            "  Used:       0 B\n"
            "\n"
            "Domains\n"
            "  https://site.talvo.page\n"
            "  https://www.site.example\n");

  // Page 52 belongs to company 5 while the binding names company 7, so the ID is looked up across
  // the visible companies and the bound one doesn't limit it.
  auto other = fx.run({"pages", "info", "--page-id", "52", "--json"});
  ASSERT_EQ(other.exitCode, 0) << other.err;
  // Compared as text and not parsed, to pin the indentation and the key order. The company name
  // stays empty here; the email fallback belongs to the list.
  EXPECT_EQ(other.out,
            "{\n"
            "  \"all_domains\": [],\n"
            "  \"company_id\": 5,\n"
            "  \"company_name\": \"\",\n"
            "  \"created_at\": \"2024-01-01T00:00:00Z\",\n"
            "  \"default_domain_enabled\": true,\n"
            "  \"domain\": \"\",\n"
            "  \"domains\": [],\n"
            "  \"name\": \"\",\n"
            "  \"page_id\": 52,\n"
            "  \"path\": \"\",\n"
            "  \"slug\": \"\",\n"
            "  \"updated_at\": \"2024-01-01T00:00:00Z\",\n"
            "  \"used_bytes\": null\n"
            "}\n");

  // Unlike the list, which turns a null into an empty array, the JSON of info passes the null
  // through.
  fx.fake.withState([](FakeState& s) { s.pages.findPage(9, 90)->set("domains", nullptr); });
  auto nullDomains = fx.run({"pages", "info", "--page-id", "90", "--json"});
  EXPECT_TRUE(contains(nullDomains.out, "\"company_name\": \"Nine\"")) << nullDomains.out;
  EXPECT_TRUE(contains(nullDomains.out, "\"domains\": null")) << nullDomains.out;

  // 404 is simply a page ID that no company has, not a status code.
  auto missing = fx.run({"pages", "info", "--page-id", "404"});
  EXPECT_EQ(missing.err, "dorezuze: page 404 was not found in any visible company\n");
}

TEST_F(Admin, FilesOfADirectory) {
  bind(7, 70, "site");
  fx.fake.withState([](FakeState& s) {
    // Directories are not seeded as such; img and icons show up in the listings because file paths
    // run through them. The size of b.png, 2048 bytes, is there to show as 2.0 KiB.
    s.pages.addFile(70, "index.html", "<html>", "2024-05-01T10:20:30Z");
    s.pages.addFile(70, "img/b.png", std::string(2048, 'b'), "2024-05-01T10:20:31Z");
    // The half second must come back unchanged, since the modified column repeats the platform's
    // text.
    s.pages.addFile(70, "img/a.png", "a", "2024-05-01T10:20:32.5Z");
    s.pages.addFile(70, "img/icons/x.svg", "x", "2024-05-01T10:20:33Z");
  });
  auto root = fx.run({"pages", "files"});
  ASSERT_EQ(root.exitCode, 0) << root.err;
  EXPECT_EQ(root.out,
            "NAME        TYPE  SIZE  MODIFIED              PATH\n"
            "img         dir   0 B   2024-01-01T00:00:00Z  img\n"
            "index.html  file  6 B   2024-05-01T10:20:30Z  index.html\n");
  // The root is asked for without a path parameter. lastRequest is the newest one, so this must
  // follow directly on the run it checks.
  EXPECT_EQ(fx.fake.lastRequest().target, "/api-n/7/pages/70/files");

  // Slashes at both ends are stripped, so "/img/" asks for path=img and lists the same directory
  // as "img" below.
  auto img = fx.run({"pages", "files", "/img/"});
  ASSERT_EQ(img.exitCode, 0) << img.err;
  // The directory stands before the files although "icons" sorts after "a.png" and "b.png".
  EXPECT_EQ(img.out,
            "NAME   TYPE  SIZE     MODIFIED                PATH\n"
            "icons  dir   0 B      2024-01-01T00:00:00Z    img/icons\n"
            "a.png  file  1 B      2024-05-01T10:20:32.5Z  img/a.png\n"
            "b.png  file  2.0 KiB  2024-05-01T10:20:31Z    img/b.png\n");
  EXPECT_EQ(fx.fake.lastRequest().target, "/api-n/7/pages/70/files?path=img");

  auto asJSON = fx.run({"pages", "files", "img", "--json"});
  ASSERT_EQ(asJSON.exitCode, 0) << asJSON.err;
  EXPECT_EQ(json::parse(asJSON.out), json::parse(R"([
      {"modified_at": "2024-01-01T00:00:00Z", "name": "icons", "path": "img/icons", "size": 0, "type": "dir"},
      {"modified_at": "2024-05-01T10:20:32.5Z", "name": "a.png", "path": "img/a.png", "size": 1, "type": "file"},
      {"modified_at": "2024-05-01T10:20:31Z", "name": "b.png", "path": "img/b.png", "size": 2048, "type": "file"}
  ])"))
      << asJSON.out;
  EXPECT_EQ(asJSON.err, "");
  // Page 90 has no files, and that prints as an empty array.
  EXPECT_EQ(fx.run({"pages", "files", "--page-id", "90", "--json"}).out, "[]\n");

  // The path is refused because it leads above the page root, and the message quotes it as typed.
  auto up = fx.run({"pages", "files", "../other"});
  EXPECT_EQ(up.err, "dorezuze: path \"../other\" escapes the page root\n");
  // One directory at most can be listed per call.
  EXPECT_EQ(fx.run({"pages", "files", "a", "b"}).exitCode, 1);
}

class Delete : public PagesTest {
 protected:
  // Leaves four files on the bound page, one of them in a directory; the later size checks count
  // down from these four.
  void SetUp() override {
    seedSite();
    bind(7, 70, "site");
    fx.fake.withState([](FakeState& s) {
      for (const char* f : {"a.txt", "b.txt", "c.txt", "x/y.txt"}) s.pages.addFile(70, f, f, "2024-01-01T00:00:00Z");
    });
  }
  // Delete requests for page 70 since the log was last cleared; a request that fails is included.
  std::vector<RecordedRequest> deletes() const { return fx.fake.requests("DELETE", "/api-n/7/pages/70/files"); }
};

// A decline and a missing answer differ: declining is a normal exit with "Aborted.", while end of
// input is an error. Neither sends a request.
TEST_F(Delete, EverythingAfterConfirmation) {
  // This prompt takes a plain y; "yes" counts as a refusal here, unlike the prompt for a domain
  // registration.
  auto no = fx.run({"pages", "delete"}, "yes\n");
  ASSERT_EQ(no.exitCode, 0) << no.err;
  EXPECT_EQ(no.out, "This will delete all content from page \"site\" (id=70).\nAborted.\n");
  EXPECT_EQ(no.err, "Continue? [y/N] ");
  EXPECT_TRUE(deletes().empty());

  EXPECT_EQ(fx.run({"pages", "delete"}, "").exitCode, 1);  // no answer at all
  EXPECT_TRUE(deletes().empty());

  // Both spellings mean the whole page and are sent as "/", the same value for either.
  for (const char* arg : {"/", "."}) {
    // Without this the second pass would count the first pass's request as well.
    fx.fake.clearRequests();
    auto yes = fx.run({"pages", "delete", arg}, "y\n");
    ASSERT_EQ(yes.exitCode, 0) << yes.err;
    EXPECT_EQ(
        yes.out,
        "This will delete all content from page \"site\" (id=70).\n[ok] Deleted all content from page \"site\".\n");
    ASSERT_EQ(deletes().size(), 1u);
    EXPECT_EQ(deletes()[0].body, R"({"paths":["/"]})");
  }
}

// Paths are cleaned, then duplicates are dropped: "./a.txt" becomes a.txt, which is already there,
// and "x//" becomes x, so four arguments give three paths. Those given with --path come first,
// which puts x ahead of b.txt.
TEST_F(Delete, ChosenPaths) {
  auto r = fx.run({"pages", "delete", "--path", "a.txt", "b.txt", "./a.txt", "--path", "x//"}, "Y\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "This will delete 3 path(s) from page \"site\" (id=70):\n"
            "  a.txt\n"
            "  x\n"
            "  b.txt\n"
            "[ok] Deleted 3 path(s) from page \"site\".\n");
  EXPECT_EQ(deletes()[0].body, R"({"paths":["a.txt","x","b.txt"]})");
  // Deleting x takes x/y.txt with it, so of the four files c.txt alone is left.
  fx.fake.withState([](FakeState& s) { EXPECT_EQ(s.pages.files[70].size(), 1u); });

  fx.fake.clearRequests();
  // --force drops the announcement as well as the question, and no answer is supplied, so a prompt
  // would make this run fail.
  auto forced = fx.run({"pages", "delete", "--force", "c.txt"});
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(forced.out, "[ok] Deleted 1 path(s) from page \"site\".\n");
  EXPECT_EQ(forced.err, "");

  // Injected after the forced run, so that the next delete meets a server error and has to report
  // it instead of printing "[ok]".
  fx.fake.fail("DELETE", "/api-n/7/pages/70/files", 500, "boom");
  auto failed = fx.run({"pages", "delete", "--force", "c.txt"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(contains(failed.err, "server returned error 500")) << failed.err;
}

// Paths are checked before anything is announced. "a/../../x" is cleaned first, so its message
// names "../x". One blank entry refuses the whole call, even next to a good path like a.txt.
TEST_F(Delete, RefusedBeforeAskingOrSending) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"../x"}, "dorezuze: path \"../x\" escapes the page root\n"},
      {{"a/../../x"}, "dorezuze: path \"../x\" escapes the page root\n"},
      // An unset variable must not turn into "delete everything".
      {{"--force", "--path", ""},
       "dorezuze: path \"\" is blank; pass \"/\" (or no path at all) to delete all content\n"},
      {{"--force", "--path", "a.txt", "--path", "  "},
       "dorezuze: path \"  \" is blank; pass \"/\" (or no path at all) to delete all content\n"},
      {{"--force", ""}, "dorezuze: path \"\" is blank; pass \"/\" (or no path at all) to delete all content\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"pages", "delete"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The answer is a yes, so a command that asked first would go on to delete and fail the checks
    // below.
    auto r = fx.run(args, "y\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    // Not even the "This will delete" announcement may have been printed.
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fx.fake.requests().empty());
  // All four seeded files survive the five refused calls.
  fx.fake.withState([](FakeState& s) { EXPECT_EQ(s.pages.files[70].size(), 4u); });
}

TEST_F(Delete, NeedsABoundPage) {
  // Overrides the binding made in SetUp; page ID 0 stands for no page.
  bind(7, 0, "");
  // With --force no question is asked, so it is the missing page that stops the command, and it
  // does so before any request.
  auto r = fx.run({"pages", "delete", "--force"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err, "Page not configured")) << r.err;
  EXPECT_TRUE(fx.fake.requests().empty());
}

}  // namespace
}  // namespace dz::testing
