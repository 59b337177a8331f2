#include "commands/upkeep/update.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "base/error.hpp"
#include "commands/upkeep/release_site.hpp"
#include "support/fake_site.hpp"
#include "support/temp_dir.hpp"
#include "term/color.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;
using commands::upkeep::UpdateSettings;

std::string sha256Hex(const std::string& data) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static const char* hexd = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += hexd[c >> 4];
    out += hexd[c & 15];
  }
  return out;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(Version, ParseAndCompare) {
  struct Case {
    const char* text;
    std::array<long long, 3> want;
  } parses[] = {
      {"1.12.5", {1, 12, 5}}, {"2.0", {2, 0, 0}}, {"v1.2.3", {0, 2, 3}},
      {"1.2.3.4", {1, 2, 0}}, {"", {0, 0, 0}},    {"x.7.y", {0, 7, 0}},
  };
  for (const auto& c : parses) EXPECT_EQ(commands::upkeep::parseVersion(c.text), c.want) << c.text;

  struct Cmp {
    const char* latest;
    const char* current;
    bool newer;
  } cmps[] = {
      {"1.12.10", "1.12.5", true}, {"1.12.5", "1.12.5", false}, {"1.9.9", "1.12.5", false},
      {"2.0.0", "1.99.99", true},  {"1.13.0", "1.12.5", true},  {"1.12.4", "1.12.5", false},
  };
  for (const auto& c : cmps)
    EXPECT_EQ(commands::upkeep::isNewer(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

TEST(UpdateCheck, SkippedOnlyWhenTheFirstWordIsUpdateVersionManOrCompletion) {
  using commands::upkeep::shouldCheckForUpdate;
  EXPECT_FALSE(shouldCheckForUpdate({"update"}));
  EXPECT_FALSE(shouldCheckForUpdate({"version", "--help"}));
  EXPECT_FALSE(shouldCheckForUpdate({"completion", "bash"}));
  EXPECT_FALSE(shouldCheckForUpdate({"man", "--dir", "out"}));
  EXPECT_TRUE(shouldCheckForUpdate({}));
  EXPECT_TRUE(shouldCheckForUpdate({"--version"}));
  EXPECT_TRUE(shouldCheckForUpdate({"stacks", "version"}));
  EXPECT_TRUE(shouldCheckForUpdate({"updates"}));
}

TEST(ReleaseSite, ManifestIsTrimmedCappedAndChecked) {
  FakeSite site;
  commands::upkeep::ReleaseSite rs{site.baseURL(), {}};
  site.serve("/cli/latest.txt", "1.13.0\n");
  EXPECT_EQ(commands::upkeep::fetchLatestVersion(rs), "1.13.0");
  // Only the first 64 bytes count.
  site.serve("/cli/latest.txt", "  1.14.0" + std::string(56, ' ') + "garbage beyond the limit");
  EXPECT_EQ(commands::upkeep::fetchLatestVersion(rs), "1.14.0");
  site.serve("/cli/latest.txt", "nope", 404);
  try {
    commands::upkeep::fetchLatestVersion(rs);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "server returned 404 Not Found");
  }
  // A version that would reach addresses or the terminal unchecked.
  site.serve("/cli/latest.txt", "1.2.3/../../x\x1b[2J");
  EXPECT_THROW(commands::upkeep::fetchLatestVersion(rs), Error);
}

TEST(UpdateCheck, DeliversOnlyANewerVersionAndAlwaysCloses) {
  struct Case {
    std::string manifest;
    int status;
    std::optional<std::string> want;
  } cases[] = {
      {"1.12.10\n", 200, "1.12.10"},
      {"1.12.5", 200, std::nullopt},
      {"1.9.9", 200, std::nullopt},
      {"1.99.0", 404, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeSite site;
    site.serve("/cli/latest.txt", c.manifest, c.status);
    auto ch = commands::upkeep::StartUpdateCheck(site.baseURL(), "1.12.5");
    ASSERT_TRUE(ch->waitClosed(*Clock::system(), std::chrono::seconds(10)));
    EXPECT_EQ(ch->tryReceive(), c.want) << c.manifest;
  }
}

TEST(UpdateCheck, NoticeOnlyWhenAVersionArrived) {
  term::setColorEnabled(false);
  std::ostringstream err;
  commands::upkeep::UpdateChannel pending;
  commands::upkeep::printPendingUpdateNotice(err, "1.12.5", &pending);  // still running
  commands::upkeep::printPendingUpdateNotice(err, "1.12.5", nullptr);   // never started
  EXPECT_EQ(err.str(), "");
  pending.send("1.13.0");
  pending.close();
  commands::upkeep::printPendingUpdateNotice(err, "1.12.5", &pending);
  EXPECT_EQ(err.str(),
            "\n↑ A new version of dorezuze is available: 1.12.5 → 1.13.0\n"
            "  Run `dorezuze update` to upgrade.\n");
}

// A release site with version 1.13.0 and a copy of an executable to replace.
class UpdateCommand : public ::testing::Test {
 public:
  void SetUp() override {
    term::setColorEnabled(false);
    name = commands::upkeep::releaseExecutableName("1.13.0");
    exe = dir.write("bin/dorezuze", oldBinary);
    fs::permissions(exe, fs::perms(0755));
    site.serve("/cli/latest.txt", "1.13.0\n");
    site.serve("/cli/" + name, newBinary);
    listChecksum(sha256Hex(newBinary));
    settings.executable = exe;
    settings.limits.idle = std::chrono::seconds(1);  // the stalled download waits this long
    settings.limits.smallRequest = std::chrono::seconds(5);
  }

  void listChecksum(const std::string& digest) {
    site.serve("/cli/sha256sums-1.13.0.txt",
               sha256Hex("other") + "  dorezuze-1.13.0-windows-amd64.exe\n" + digest + "  " + name + "\n");
  }

  struct Result {
    std::string out;
    std::string error;  // empty on success
  };

  Result run(const std::string& input, const std::vector<std::string>& flags = {}) {
    cli::Command root("dorezuze", "");
    root.add(commands::upkeep::NewUpdateCmd("1.12.5", settings));
    std::istringstream in(input);
    std::ostringstream out, err;
    Context ctx;
    ctx.in = &in;
    ctx.out = &out;
    ctx.err = &err;
    ctx.addresses.releaseSite = site.baseURL() + "/";
    Result r;
    try {
      std::vector<std::string> args = {"update"};
      args.insert(args.end(), flags.begin(), flags.end());
      cli::execute(root, ctx, args);
    } catch (const ExitRequest& e) {
      r.error = "exit " + std::to_string(e.code());
    } catch (...) {
      r.error = errorMessage(std::current_exception());
    }
    r.out = out.str();
    return r;
  }

  // Only the executable (and its ".old" copy) are left in its directory.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(exe.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  void expectUntouched() {
    EXPECT_EQ(readAll(exe), oldBinary);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"dorezuze"});
  }

  FakeSite site;
  TempDir dir;
  fs::path exe;
  std::string name;
  UpdateSettings settings;
  const std::string oldBinary = "#!/bin/sh\necho old\n";
  const std::string newBinary = std::string(300000, 'n') + "new release";
};

TEST_F(UpdateCommand, AlreadyLatest) {
  site.serve("/cli/latest.txt", "1.12.5");
  auto r = run("");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "  current:    1.12.5\n  checking:   " + site.baseURL() +
                       "/cli/latest.txt\n  latest:     1.12.5\n\n✔ You are already on the latest version.\n");
  expectUntouched();
}

// In colour, as on a terminal, the values line up as they do piped.
TEST_F(UpdateCommand, LabelsAlignedInColour) {
  site.serve("/cli/latest.txt", "1.12.5");
  const std::string plain = run("").out;
  term::setColorEnabled(true);
  const std::string coloured = run("").out;
  term::setColorEnabled(false);
  EXPECT_NE(coloured, plain);
  EXPECT_EQ(std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), ""), plain);
}

TEST_F(UpdateCommand, YesAnswersTheQuestionAndTheOldCopyIsNamed) {
  listChecksum(sha256Hex(newBinary));
  auto r = run("", {"--yes"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out.find("Update now?"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Run `dorezuze version` to confirm.\n  The previous program is kept as " + exe.string() +
                       ".old; the next update replaces it.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readAll(exe), newBinary);
}

TEST_F(UpdateCommand, AnythingButYCancels) {
  for (const char* answer : {"n\n", "yes\n", "", "\n\n  no  \n"}) {
    auto r = run(answer);
    EXPECT_EQ(r.error, "") << answer;
    EXPECT_NE(r.out.find("↑ A newer version is available: 1.12.5 → 1.13.0\nUpdate now? [y/N] Update cancelled.\n"),
              std::string::npos)
        << r.out;
    expectUntouched();
  }
  EXPECT_TRUE(site.requests("/cli/" + name).empty());
}

TEST_F(UpdateCommand, ReplacesAfterVerificationKeepingTheOldCopy) {
  listChecksum(upper(sha256Hex(newBinary)));  // letter case does not matter
  auto r = run("\n Y \n");
  ASSERT_EQ(r.error, "");
  EXPECT_NE(r.out.find("Update now? [y/N] \n↓ Downloading " + name +
                       " ...\n✔ Checksum OK\n\n✔ Updated to 1.13.0. "
                       "Run `dorezuze version` to confirm.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readAll(exe), newBinary);
  EXPECT_EQ(readAll(exe.string() + ".old"), oldBinary);
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"dorezuze", "dorezuze.old"}));
  // A second update replaces the earlier ".old" copy.
  r = run("y\n");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(readAll(exe.string() + ".old"), newBinary);
}

TEST_F(UpdateCommand, ThroughASymlinkTheTargetIsReplaced) {
  fs::path link = dir / "link";
  fs::create_symlink(exe, link);
  settings.executable = link;
  ASSERT_EQ(run("y\n").error, "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readAll(exe), newBinary);
}

TEST_F(UpdateCommand, FailuresLeaveTheExecutableUntouched) {
  const std::string listPath = "/cli/sha256sums-1.13.0.txt";
  struct Case {
    std::string what;
    std::function<void(UpdateCommand&)> arrange;
    std::string error;
  } cases[] = {
      {"mismatch", [](UpdateCommand& t) { t.listChecksum(sha256Hex("tampered")); },
       "checksum verification failed: expected " + sha256Hex("tampered") + ", got " + sha256Hex(newBinary)},
      {"not listed", [&](UpdateCommand& t) { t.site.serve(listPath, sha256Hex(t.newBinary) + "  dorezuze-other\n"); },
       "checksum verification failed: no checksum listed for " + name},
      {"list missing", [&](UpdateCommand& t) { t.site.serve(listPath, "", 404); },
       "checksum verification failed: server returned 404 Not Found"},
      {"download 404", [&](UpdateCommand& t) { t.site.serve("/cli/" + t.name, "gone", 404); },
       "download binary: server returned 404 Not Found"},
      {"manifest 404", [](UpdateCommand& t) { t.site.serve("/cli/latest.txt", "", 404); },
       "check latest version: server returned 404 Not Found"},
  };
  for (auto& c : cases) {
    SetUp();
    c.arrange(*this);
    auto r = run("y\n");
    EXPECT_EQ(r.error, c.error) << c.what;
    expectUntouched();
  }
}

TEST_F(UpdateCommand, TruncatedDownloadIsRefused) {
  site.truncate("/cli/" + name, newBinary.substr(0, 1000), newBinary.size());
  auto r = run("y\n");
  EXPECT_EQ(r.error.rfind("download binary: GET " + site.baseURL() + "/cli/" + name + ": ", 0), 0u) << r.error;
  expectUntouched();
}

TEST_F(UpdateCommand, StalledDownloadEndsAtTheIdleLimit) {
  site.stall("/cli/" + name, newBinary.substr(0, 1000), newBinary.size());
  auto started = std::chrono::steady_clock::now();
  auto r = run("y\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(r.error, "download binary: GET " + site.baseURL() + "/cli/" + name + ": no data received for 1s");
  expectUntouched();
}

// An interrupt mid-download removes the download and ends the command with
// 128 + the signal; the executable stays as it was.
TEST_F(UpdateCommand, InterruptedDownloadLeavesNothingBehind) {
  site.stall("/cli/" + name, newBinary.substr(0, 1000), newBinary.size());
  settings.limits.idle = std::chrono::minutes(5);  // only the signal ends it
  for (auto [sig, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    SCOPED_TRACE(sig);
    std::thread interrupter([&, sig = sig] {
      // Once the download exists, the signal comes.
      for (;;) {
        auto names = leftovers();
        if (std::any_of(names.begin(), names.end(), [](auto& n) { return n.starts_with("dorezuze-update-"); })) break;
        std::this_thread::yield();
      }
      ::kill(::getpid(), sig);
    });
    auto r = run("y\n");
    interrupter.join();
    EXPECT_EQ(r.error, "exit " + std::to_string(code));
    expectUntouched();
  }
}

// Downloads that interrupted updates left are removed by the next one;
// one that a running update holds is not.
TEST_F(UpdateCommand, StaleDownloadsAreRemovedAtTheNextUpdate) {
  const fs::path stale = dir.write("bin/dorezuze-update-Ab12Cd", "partial");
  const fs::path running = dir.write("bin/dorezuze-update-Ef34Gh", "partial");
  int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(run("y\n").error, "");
  ::close(held);
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"dorezuze", "dorezuze-update-Ef34Gh", "dorezuze.old"}));
}

TEST_F(UpdateCommand, FailedSwapPutsThePreviousExecutableBack) {
  int calls = 0;
  settings.rename = [&](const fs::path& from, const fs::path& to) {
    if (++calls == 2) throw Error("rename: disk on fire");
    fs::rename(from, to);
  };
  auto r = run("y\n");
  EXPECT_EQ(r.error, "replace binary: rename: disk on fire");
  EXPECT_EQ(calls, 3);
  expectUntouched();

  // When putting it back fails as well, both reasons are given.
  calls = 0;
  settings.rename = [&](const fs::path& from, const fs::path& to) {
    if (++calls >= 2) throw Error("rename: disk on fire");
    fs::rename(from, to);
  };
  r = run("y\n");
  EXPECT_EQ(r.error, "replace binary: rename: disk on fire\nrestore previous binary: rename: disk on fire");
  EXPECT_EQ(readAll(exe.string() + ".old"), oldBinary);
}

TEST_F(UpdateCommand, CannotCreateTheDownloadBesideTheExecutable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  fs::permissions(exe.parent_path(), fs::perms(0555));
  auto r = run("y\n");
  fs::permissions(exe.parent_path(), fs::perms(0755));
  EXPECT_EQ(r.error.rfind("create temp file: ", 0), 0u) << r.error;
  EXPECT_EQ(readAll(exe), oldBinary);
}

}  // namespace
}  // namespace dz::testing
