// `pages push` against the fake platform: plan, incremental uploads, the
// walk's limits and every way a push can fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "commands/pages/push.hpp"
#include "pages_fixture.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;

// Gives access and modification time the same value, without following a link. The ASSERT leaves
// just this helper when it fails, so the calling test carries on with the failure recorded.
void setMtime(const fs::path& p, int64_t unixSeconds, long nanos = 0) {
  timespec times[2] = {{unixSeconds, nanos}, {unixSeconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class Push : public PagesTest {
 protected:
  // The set-up leaves a .talvostate in the project directory, which is why pushes of the whole
  // project report one file of dorezuze's own even when the test wrote none.
  void SetUp() override {
    seedSite();
    bind(7, 70, "site");
  }

  // Path -> content of what the page holds.
  std::map<std::string, std::string> remoteFiles() {
    // Copies the contents out while the fake's state is held, so the result is a snapshot and
    // later pushes need a new call. A page without files gives an empty map.
    return fx.fake.withState([](FakeState& s) {
      std::map<std::string, std::string> out;
      for (const auto& [path, f] : s.pages.files[70]) out[path] = f.content;
      return out;
    });
  }

  // Copies of the recorded PUTs, failed ones included. Their order matches the walk only when the
  // push ran with --parallel 1.
  std::vector<RecordedRequest> puts() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : fx.fake.requests())
      if (r.method == "PUT") out.push_back(r);
    return out;
  }
};

TEST_F(Push, FirstPushThenNothingChanged) {
  fx.project().write("index.html", "<h1>hi</h1>");
  fx.project().write("css/site.css", "body{}");
  // 1714558830 is 2024-05-01T10:20:30Z; with the 250000000 ns it must reach the server as
  // "10:20:30.25Z", trailing zeros dropped.
  setMtime(fx.project() / "index.html", 1714558830, 250000000);

  // One upload at a time: the requests of a sequential push.
  auto r = fx.run({"pages", "push", "--parallel", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 17 B is 11 bytes of index.html plus 6 of css/site.css. The state file adds nothing to the
  // count or the size.
  EXPECT_EQ(r.out,
            "==> Collecting files\n"
            "    [ok] 2 file(s), 17 B\n"
            "    [skip] left out 1 file(s) of dorezuze's own (.talvostate)\n"
            "==> Loading remote file manifest\n"
            "    [ok] 0 remote file(s)\n"
            "==> Uploading files to page\n"
            "    [1/2] css/site.css\n"
            "    [2/2] index.html\n"
            "\n[ok] Page \"site\" (id=70) synchronized: 2 uploaded, 0 skipped, 0 deleted.\n"
            "  https://site.talvo.page\n"
            "  https://www.site.example\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(remoteFiles(),
            (std::map<std::string, std::string>{{"css/site.css", "body{}"}, {"index.html", "<h1>hi</h1>"}}));
  auto up = puts();
  ASSERT_EQ(up.size(), 2u);
  // Index 1 is index.html, since css/site.css comes first in the walk.
  EXPECT_EQ(up[1].header("X-File-Modified-At"), "2024-05-01T10:20:30.25Z");
  EXPECT_EQ(up[1].header("Transfer-Encoding"), "chunked");
  // One connection for the whole push.
  EXPECT_EQ(up[0].remotePort, up[1].remotePort);

  // Without this the list of calls checked below would still hold the first push's uploads.
  fx.fake.clearRequests();
  auto again = fx.run({"pages", "push"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out,
            "==> Collecting files\n"
            "    [ok] 2 file(s), 17 B\n"
            "    [skip] left out 1 file(s) of dorezuze's own (.talvostate)\n"
            "==> Loading remote file manifest\n"
            "    [ok] 2 remote file(s)\n"
            "    [skip] No changed files to upload\n"
            "\n[ok] Page \"site\" (id=70) synchronized: 0 uploaded, 2 skipped, 0 deleted.\n"
            "  https://site.talvo.page\n"
            "  https://www.site.example\n");
  // The exact list shows that an unchanged push costs two reads: the manifest to compare with, and
  // the page itself for the addresses printed at the end.
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /api-n/7/pages/70/files?recursive=true", "GET /api-n/7/pages/70"}));
}

// A file counts as changed when its size or the whole second of its modification time differs from
// the manifest. Fractions are sent along but not compared, and each of the three files below
// changes one thing.
TEST_F(Push, ChangedSizeOrSecondIsUploadedAgain) {
  fx.project().write("a.txt", "aaa");
  fx.project().write("b.txt", "bbb");
  fx.project().write("c.txt", "ccc");
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) setMtime(fx.project() / f, 1714558830, 100000000);
  ASSERT_EQ(fx.run({"pages", "push"}).exitCode, 0);

  fx.project().write("a.txt", "aaaa");  // size
  // Writing moved the modification time, so it is put back; otherwise the time could explain the
  // upload and the size check would go untested.
  setMtime(fx.project() / "a.txt", 1714558830, 100000000);
  // Moves from 30.1 s to 31.0 s: less than a second later, yet in another whole second, so it is
  // uploaded. c.txt moves almost as far, to 30.999999999 s, but stays in second 30 and is skipped.
  setMtime(fx.project() / "b.txt", 1714558831);             // next second
  setMtime(fx.project() / "c.txt", 1714558830, 999999999);  // same second
  fx.fake.clearRequests();
  auto r = fx.run({"pages", "push"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "    [1/2] a.txt\n    [2/2] b.txt\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "2 uploaded, 1 skipped, 0 deleted.")) << r.out;
  EXPECT_EQ(remoteFiles()["a.txt"], "aaaa");
}

TEST_F(Push, WalkOrderAndAwkwardNames) {
  const std::vector<std::string> names = {"b.txt",  "a.txt",    "b/c.txt",         "sub dir/a b.txt", "q?.html",
                                          "h#.css", "p%20.txt", "caf\xC3\xA9.css", "x;y,z.txt"};
  // Each file holds its own name, so a path decoded wrongly or two files mixed up would show in
  // the contents.
  for (const auto& n : names) fx.project().write(n, n);
  auto r = fx.run({"pages", "push", "--parallel", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> order;
  for (const auto& p : puts()) order.push_back(p.path.substr(std::string("/api-n/7/pages/70/files/").size()));
  // The walk sorts the entries of one directory at a time: "b" comes before "b.txt", so b/c.txt
  // goes first, although comparing whole paths would put it second, as "." sorts before "/". A
  // whole path travels as one URL segment, hence %2F for the slash and %25 for a literal percent
  // sign.
  EXPECT_EQ(order, (std::vector<std::string>{"a.txt", "b%2Fc.txt", "b.txt", "caf%C3%A9.css", "h%23.css", "p%2520.txt",
                                             "q%3F.html", "sub%20dir%2Fa%20b.txt", "x%3By%2Cz.txt"}));
  auto files = remoteFiles();
  for (const auto& n : names) EXPECT_EQ(files[n], n) << n;
  EXPECT_EQ(files.size(), names.size());
}

TEST_F(Push, LinksStateFilesAndIgnoredPathsStayHome) {
  TempDir outside;
  outside.write("secret.txt", "secret");
  outside.write("dir/inner.txt", "inner");
  fx.project().write("public/index.html", "hi");
  fx.project().write("public/.talvostate", "{}");
  fx.project().write("public/sub/.talvoignore", "x");
  fx.project().write("public/.talvostate.d/file", "x");  // only the exact names are kept out
  fx.project().write("public/app.log", "log");
  fx.project().write("public/logs/keep.log", "keep");
  fx.project().write("public/build/out.js", "js");
  // Patterns apply to paths below --dir, although the file lies in the working directory:
  // "logs/keep.log" means public/logs/keep.log. The last matching line wins, so that file survives
  // "*.log" while app.log does not.
  fx.project().write(".talvoignore", "*.log\n!logs/keep.log\nbuild/\n");
  fs::create_symlink(outside / "secret.txt", fx.project() / "public/link.txt");
  fs::create_symlink(outside / "dir", fx.project() / "public/linkdir");
  // Even a link whose target is an uploaded file of the same tree is left out; the rule looks at
  // the entry and not at where it leads.
  fs::create_symlink("index.html", fx.project() / "public/same.html");
  // A FIFO is neither a file nor a directory, and opening it for reading would block until a
  // writer appeared, so the walk has to pass it by.
  ASSERT_EQ(::mkfifo((fx.project() / "public/pipe").c_str(), 0600), 0);

  auto r = fx.run({"pages", "push", "--dir", "public"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto files = remoteFiles();
  std::vector<std::string> paths;
  for (const auto& [p, c] : files) paths.push_back(p);
  EXPECT_EQ(paths, (std::vector<std::string>{".talvostate.d/file", "index.html", "logs/keep.log"}));
}

TEST_F(Push, RepositoryAndEnvironmentFilesStayHomeByDefault) {
  // Three of these are kept, 2 + 21 + 4 = 27 bytes. sub/.environment and .github begin like the
  // default patterns but do not match them.
  fx.project().write("index.html", "hi");
  fx.project().write(".git/config", "[core]");
  fx.project().write(".env", "SECRET=1");
  fx.project().write(".env.production", "SECRET=2");
  fx.project().write("sub/.git/HEAD", "ref");
  fx.project().write("sub/.env.local", "SECRET=3");
  fx.project().write("sub/.environment", "kept: not an env file");
  fx.project().write(".github/x.yml", "kept");

  auto dry = fx.run({"pages", "push", "--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  // The five matches are .git, .env, .env.production, sub/.git and sub/.env.local. A directory
  // left out counts once, whatever it holds; .talvostate makes the sixth path.
  EXPECT_EQ(dry.out,
            "==> Collecting files\n"
            "    [ok] 3 file(s), 27 B\n"
            "    [skip] left out 6 path(s): 5 matching .git/, .env, .env.* (re-include with a \"!\" line in the "
            "ignore file) and 1 of dorezuze's own (.talvostate)\n"
            "==> Loading remote file manifest\n"
            "    [ok] 0 remote file(s)\n"
            "==> Dry-run plan\n"
            "    upload .github/x.yml\n"
            "    upload index.html\n"
            "    upload sub/.environment\n"
            "\n[ok] Dry run: would upload 3 file(s), skip 0 unchanged file(s), and delete 0 remote file(s).\n");

  // A "!" line of the user's wins over the defaults; what the user's own
  // lines exclude is not counted as left out by the defaults.
  fx.project().write(".talvoignore", "!.env.production\n.env\n");
  auto r = fx.run({"pages", "push"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Three default matches remain: .git, sub/.git and sub/.env.local. The user's lines brought
  // .env.production back and took over .env. The other two of the five are .talvostate and the new
  // .talvoignore.
  EXPECT_TRUE(contains(r.out, "    [skip] left out 5 path(s): 3 matching")) << r.out;
  std::vector<std::string> paths;
  for (const auto& [p, c] : remoteFiles()) paths.push_back(p);
  EXPECT_EQ(paths, (std::vector<std::string>{".env.production", ".github/x.yml", "index.html", "sub/.environment"}));
}

// A .gitignore that says nothing beyond ".talvostate" counts as the program's own file and stays
// home. With other content, or with none at all, it belongs to the user and is published.
TEST_F(Push, ProgramFilesStayHomeAndKeptRemoteFilesAreCounted) {
  fx.project().write("index.html", "hi");
  fx.project().write(".talvoignore", "*.tmp\n");
  struct Case {
    const char* gitignore;
    bool published;
  };
  // Blanks around the entry and empty lines do not change the verdict, but one further entry does,
  // and so does an empty file.
  for (const Case& c : {Case{".talvostate\n", false}, Case{"  .talvostate  \n\n", false},
                        Case{".talvostate\nnode_modules/\n", true}, Case{"", true}}) {
    SCOPED_TRACE(c.gitignore);
    // Every round starts from the same two remote-only files, so the count of 2 in the hint holds
    // and a .gitignore from an earlier round cannot be mistaken for a new one.
    fx.fake.withState([](FakeState& s) {
      s.pages.files.clear();
      s.pages.usage.clear();
      s.pages.addFile(70, "gone-1.html", "x", "2024-01-01T00:00:00Z");
      s.pages.addFile(70, "gone-2.html", "x", "2024-01-01T00:00:00Z");
    });
    fx.project().write(".gitignore", c.gitignore);
    auto r = fx.run({"pages", "push"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(remoteFiles().count(".gitignore"), c.published ? 1u : 0u);
    EXPECT_EQ(remoteFiles().count(".talvostate") + remoteFiles().count(".talvoignore"), 0u);
    EXPECT_TRUE(contains(r.out, c.published ? "    [skip] left out 2 file(s) of dorezuze's own (.talvoignore, "
                                              ".talvostate)\n"
                                            : "    [skip] left out 3 file(s) of dorezuze's own (.gitignore, "
                                              ".talvoignore, .talvostate)\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out,
                         "    [skip] 2 remote file(s) no longer exist locally and stay on the page; dorezuze pages "
                         "push --delete removes them\n\n[ok] Page"))
        << r.out;
    EXPECT_EQ(remoteFiles().count("gone-1.html"), 1u);
  }
  auto del = fx.run({"pages", "push", "--delete"});
  EXPECT_FALSE(contains(del.out, "no longer exist locally")) << del.out;
  EXPECT_EQ(remoteFiles().count("gone-1.html"), 0u);
}

// Page paths treat a backslash as a separator, so the single local name "a\b.txt" would arrive as
// b.txt in a directory a, and "..\..\x.txt" would climb upwards. One such name refuses the whole
// push before the first request.
TEST_F(Push, NamesThatWouldLandElsewhereAreRefused) {
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"..\\..\\x.txt", "/..\\\\..\\\\x.txt\": the name contains a backslash"},
      {"a\\b.txt", "/a\\\\b.txt\": the name contains a backslash"},
      {"bad\xFF.txt", "/bad\\xff.txt\": the name is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    TempDir site;
    // An acceptable file beside the bad name: it must not be sent either, which the empty list of
    // calls shows.
    site.write("ok.txt", "ok");
    site.write(c.name, "x");
    fx.fake.clearRequests();
    auto r = fx.run({"pages", "push", "--dir", site.path().string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "dorezuze: cannot upload \"" + site.path().string())) << r.err;
    // The message quotes the name with escapes, so a backslash appears doubled and the byte 0xFF
    // appears as \xff.
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(calls().empty()) << c.name;
  }
  // Excluded by the ignore file, such a name is no obstacle.
  TempDir site;
  site.write("ok.txt", "ok");
  site.write("a\\b.txt", "x");
  site.write("bad\xFF.tmp", "x");
  // Backslashes become slashes in the pattern and in the path alike, so "a\b.txt" still matches
  // the file of that name. The relative name "rules" is looked up in the working directory and not
  // in --dir.
  fx.project().write("rules", "a\\b.txt\n*.tmp\n");
  auto r = fx.run({"pages", "push", "--dir", site.path().string(), "--ignore-file", "rules"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(Push, IgnoreFileLocation) {
  fx.project().write("public/a.tmp", "t");
  fx.project().write("public/b.html", "b");
  // If this file were in force, b.html would stay home and a.tmp would go up, the reverse of what
  // is expected below.
  fx.project().write("public/.talvoignore", "*.html\n");  // not the one that counts
  fx.project().write(".talvoignore", "*.tmp\n");
  auto r = fx.run({"pages", "push", "--dir", "public"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(remoteFiles(), (std::map<std::string, std::string>{{"b.html", "b"}}));

  // An ignore file named on the command line must exist. The default one may be missing, as in the
  // tests that never write it.
  auto missing = fx.run({"pages", "push", "--dir", "public", "--ignore-file", "nope"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "dorezuze: read nope: open nope: No such file or directory\n");

  fx.project().write("bad-rules", "ok\nbad\xFF\n");
  auto bad = fx.run({"pages", "push", "--ignore-file", "bad-rules"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_TRUE(contains(bad.err, "parse ignore pattern \"bad\\xff\": ")) << bad.err;
}

TEST_F(Push, EmptyDirectory) {
  fs::create_directories(fx.project() / "empty");
  auto r = fx.run({"pages", "push", "--dir", "empty"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Without --delete an empty collection ends the push here, before the manifest is fetched.
  EXPECT_EQ(r.out, "==> Collecting files\n    [ok] 0 file(s), 0 B\n    [skip] No files to upload\n");
  EXPECT_TRUE(fx.fake.requests().empty());

  fx.fake.withState([](FakeState& s) {
    s.pages.addFile(70, "old/a.txt", "a", "2024-01-01T00:00:00Z");
    s.pages.addFile(70, "b.txt", "b", "2024-01-01T00:00:00Z");
  });
  // With --delete, nothing collected means that everything on the page is remote-only, so the push
  // goes on and empties it. The two paths are printed sorted, not in the order they were added.
  auto del = fx.run({"pages", "push", "--dir", "empty", "--delete"});
  ASSERT_EQ(del.exitCode, 0) << del.err;
  EXPECT_TRUE(contains(del.out,
                       "    [skip] No changed files to upload\n"
                       "==> Deleting remote-only files\n"
                       "    b.txt\n"
                       "    old/a.txt\n"
                       "\n[ok] Page \"site\" (id=70) synchronized: 0 uploaded, 0 skipped, 2 deleted.\n"))
      << del.out;
  EXPECT_TRUE(remoteFiles().empty());
}

TEST_F(Push, DeleteRemovesWhatIsNotCollected) {
  fx.project().write("keep.txt", "k");
  fx.project().write("x.log", "l");
  fx.project().write(".talvoignore", "*.log\n");
  // Matches the remote entry's 10:20:30Z, and the size is equal too, so keep.txt is neither
  // uploaded nor deleted.
  setMtime(fx.project() / "keep.txt", 1714558830);
  fx.fake.withState([](FakeState& s) {
    s.pages.addFile(70, "keep.txt", "k", "2024-05-01T10:20:30Z");
    // Both this and .talvostate also exist locally. Being excluded from the collection is enough
    // to make the remote copy count as remote-only.
    s.pages.addFile(70, "x.log", "l", "2024-05-01T10:20:30Z");
    s.pages.addFile(70, ".talvostate", "{}", "2024-05-01T10:20:30Z");
  });
  auto r = fx.run({"pages", "push", "--delete"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(
      r.out, "    [skip] No changed files to upload\n==> Deleting remote-only files\n    .talvostate\n    x.log\n"))
      << r.out;
  auto del = fx.fake.requests("DELETE", "/api-n/7/pages/70/files");
  // The paths go out together in one request, sorted.
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].body, R"({"paths":[".talvostate","x.log"]})");
  EXPECT_EQ(remoteFiles(), (std::map<std::string, std::string>{{"keep.txt", "k"}}));

  // Nothing left to delete.
  auto again = fx.run({"pages", "push", "--delete"});
  EXPECT_TRUE(contains(again.out, "    [skip] No remote-only files to delete\n")) << again.out;
}

TEST_F(Push, ForceAndDryRun) {
  fx.project().write("a.txt", "a");
  fx.project().write("b.txt", "b");
  ASSERT_EQ(fx.run({"pages", "push"}).exitCode, 0);
  // Added after the first push and absent locally, so it is the one deletion in the plan; c.txt,
  // written next, is the one upload.
  fx.fake.withState([](FakeState& s) { s.pages.addFile(70, "old.txt", "o", "2024-01-01T00:00:00Z"); });
  fx.project().write("c.txt", "c");

  fx.fake.clearRequests();
  auto dry = fx.run({"pages", "push", "--dry-run", "--delete"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "==> Collecting files\n"
            "    [ok] 3 file(s), 3 B\n"
            "    [skip] left out 1 file(s) of dorezuze's own (.talvostate)\n"
            "==> Loading remote file manifest\n"
            "    [ok] 3 remote file(s)\n"
            "==> Dry-run plan\n"
            "    upload c.txt\n"
            "    skip   a.txt\n"
            "    skip   b.txt\n"
            "    delete old.txt\n"
            "\n[ok] Dry run: would upload 1 file(s), skip 2 unchanged file(s), and delete 1 remote file(s).\n");
  // A dry run reads the manifest and stops: no upload, no deletion, and no look-up of the page's
  // addresses.
  EXPECT_EQ(calls(), std::vector<std::string>{"GET /api-n/7/pages/70/files?recursive=true"});

  fx.fake.clearRequests();
  auto force = fx.run({"pages", "push", "--force"});
  ASSERT_EQ(force.exitCode, 0) << force.err;
  EXPECT_FALSE(contains(force.out, "Loading remote file manifest"));
  // c.txt is among the three because the dry run stored nothing. With the comparison skipped, the
  // listing is not needed either, and old.txt stays since --delete is absent.
  EXPECT_TRUE(contains(force.out, "synchronized: 3 uploaded, 0 skipped, 0 deleted.")) << force.out;
  EXPECT_TRUE(fx.fake.requests("GET", "/api-n/7/pages/70/files").empty());
  EXPECT_EQ(remoteFiles().count("old.txt"), 1u);

  // --force with --delete still needs the listing to know what to delete.
  auto both = fx.run({"pages", "push", "--force", "--delete"});
  EXPECT_TRUE(contains(both.out, "synchronized: 3 uploaded, 0 skipped, 1 deleted.")) << both.out;
  EXPECT_EQ(remoteFiles().count("old.txt"), 0u);
}

TEST_F(Push, FirstFailedUploadStopsThePush) {
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) fx.project().write(f, f);
  fx.fake.withState([](FakeState& s) { s.pages.addFile(70, "old.txt", "o", "2024-01-01T00:00:00Z"); });
  fx.fake.fail("PUT", "/api-n/7/pages/70/files/b.txt", 507, R"({"error":"quota exceeded"})");
  auto r = fx.run({"pages", "push", "--delete", "--parallel", "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, "    [1/3] a.txt\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "[2/3]"));
  EXPECT_FALSE(contains(r.out, "synchronized"));
  EXPECT_TRUE(contains(r.err, "dorezuze: upload b.txt: ")) << r.err;
  // a.txt and the refused b.txt. The 507 is not tried again, and c.txt is not started.
  EXPECT_EQ(puts().size(), 2u);
  EXPECT_TRUE(fx.fake.requests("DELETE", "/api-n/7/pages/70/files").empty());
  auto files = remoteFiles();
  // What was uploaded before the failure stays on the page; there is no rollback. The deletion had
  // not begun, so old.txt is still there.
  EXPECT_EQ(files.count("a.txt"), 1u);
  EXPECT_EQ(files.count("old.txt"), 1u);
}

TEST_F(Push, FileGoneOrSwappedForALinkBeforeUpload) {
  TempDir outside;
  outside.write("secret.txt", "secret");
  fx.project().write("a.txt", "a");
  fx.project().write("b.txt", "b");
  fx.project().write("c.txt", "c");
  // The tree changes after the walk, while the manifest is fetched.
  const fs::path project = fx.project().path();
  // The handlers keep copies: they run on the fake's threads.
  fx.fake.route("GET", "/api-n/{company}/pages/{page}/files",
                [project, secret = outside / "secret.txt"](const FakeRequest&, FakeState&) {
                  // The manifest is requested after the walk and before the first upload, so b.txt
                  // is already in the plan as a regular file when the link takes its place.
                  fs::remove(project / "b.txt");
                  fs::create_symlink(secret, project / "b.txt");
                  // An empty listing makes every collected file count as new, so none is skipped
                  // and each has to be opened.
                  return FakeResponse::json(json::Object{{"path", ""}, {"entries", json::Array{}}});
                });
  auto r = fx.run({"pages", "push", "--parallel", "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err, "dorezuze: open b.txt: ")) << r.err;
  // a.txt went up before b.txt was opened. The linked content must not appear under b.txt.
  EXPECT_EQ(remoteFiles(), (std::map<std::string, std::string>{{"a.txt", "a"}}));

  fx.fake.route("GET", "/api-n/{company}/pages/{page}/files", [project](const FakeRequest&, FakeState&) {
    fs::remove(project / "c.txt");
    return FakeResponse::json(json::Object{{"path", ""}, {"entries", json::Array{}}});
  });
  // Removes the link itself, not its target. With b.txt out of the walk, the missing c.txt is the
  // sole failure in the second push.
  fs::remove(project / "b.txt");
  auto gone = fx.run({"pages", "push"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_TRUE(contains(gone.err, "dorezuze: open c.txt: No such file or directory\n")) << gone.err;
}

TEST_F(Push, DirectorySwappedForALinkIsNotFollowed) {
  TempDir outside;
  outside.write("secret.txt", "secret");
  fx.project().write("sub/secret.txt", "mine");
  Context ctx;
  ctx.cwd = fx.project().path();
  // Calls the collector directly, so the tree can be changed between collecting and opening
  // without going through a request handler.
  auto c = commands::pages::collectPageUploadFiles(ctx, ".", "", false);
  ASSERT_EQ(c.files.size(), 1u);  // .talvostate is left out
  fs::remove_all(fx.project() / "sub");
  // The link's target holds a file of the same name, so a plain open of sub/secret.txt would
  // succeed and read the outside one. The refusal has to cover the directories on the way and not
  // just the last element.
  fs::create_symlink(outside.path(), fx.project() / "sub");
  const auto& f = c.files[0];
  EXPECT_EQ(f.RelPath, "sub/secret.txt");
  try {
    c.root->openFile(f);
    FAIL() << "followed the link";
  } catch (const Error& e) {
    EXPECT_TRUE(contains(e.what(), "open sub/secret.txt: ")) << e.what();
  }
}

TEST_F(Push, UnreadableDirectoryStopsBeforeAnyRequest) {
  // Permission bits do not stop root, so the directory would be read and the expected error would
  // not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  fx.project().write("locked/a.txt", "a");
  fs::permissions(fx.project() / "locked", fs::perms::none);
  auto r = fx.run({"pages", "push"});
  // Restored before the checks, because a directory without permissions cannot be emptied when the
  // project is removed.
  fs::permissions(fx.project() / "locked", fs::perms::owner_all);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err, "open locked: Permission denied")) << r.err;
  // Passing over the directory instead of stopping would make its files look deleted locally, and
  // --delete would then remove them from the page.
  EXPECT_TRUE(fx.fake.requests().empty());
}

TEST_F(Push, RefusalsAndRemoteFailures) {
  fx.project().write("a.txt", "a");
  fx.project().write("file.txt", "f");

  auto missing = fx.run({"pages", "push", "--dir", "nope"});
  EXPECT_EQ(missing.err, "dorezuze: stat nope: No such file or directory\n");
  auto notDir = fx.run({"pages", "push", "--dir", "file.txt"});
  EXPECT_EQ(notDir.err, "dorezuze: file.txt is not a directory\n");

  fx.fake.fail("GET", "/api-n/7/pages/70/files", 502, "bad gateway");
  auto list = fx.run({"pages", "push"});
  EXPECT_EQ(list.exitCode, 1);
  EXPECT_TRUE(contains(list.err, "dorezuze: list remote page files: ")) << list.err;
  // Without the manifest there is nothing to compare with, so the push ends rather than uploading
  // everything.
  EXPECT_TRUE(puts().empty());

  fx.fake.withState([](FakeState& s) { s.pages.addFile(70, "old.txt", "o", "2024-01-01T00:00:00Z"); });
  fx.fake.fail("DELETE", "/api-n/7/pages/70/files", 502, "bad gateway");
  auto del = fx.run({"pages", "push", "--delete"});
  EXPECT_EQ(del.exitCode, 1);
  // Deletion comes after the uploads: both files are already on the page when it fails, and the
  // exit code is 1 all the same.
  EXPECT_TRUE(contains(del.out, "[2/2] file.txt")) << del.out;
  EXPECT_TRUE(contains(del.err, "dorezuze: delete remote page files: ")) << del.err;

  // The page look-up at the end only warns.
  fx.fake.fail("GET", "/api-n/7/pages/70", 502, "bad gateway");
  auto warn = fx.run({"pages", "push"});
  // The files are in place by the time the addresses are looked up, so a failure there costs just
  // the printed links and not the exit code.
  EXPECT_EQ(warn.exitCode, 0) << warn.err;
  EXPECT_TRUE(contains(warn.err, "Warning: could not load page domains: ")) << warn.err;
  EXPECT_FALSE(contains(warn.out, "https://"));
}

TEST_F(Push, NeedsABoundPage) {
  // Replaces the binding from SetUp. A page id of 0 counts as no page, even though the company is
  // still set.
  bind(7, 0, "");
  fx.project().write("a.txt", "a");
  auto r = fx.run({"pages", "push"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err, "Page not configured")) << r.err;
  EXPECT_TRUE(contains(r.err, "page_id")) << r.err;
  EXPECT_TRUE(contains(r.err, "dorezuze pages init")) << r.err;
  EXPECT_TRUE(fx.fake.requests().empty());
}

}  // namespace
}  // namespace dz::testing
