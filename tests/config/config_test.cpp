#include "config/config.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/build_info.hpp"
#include "base/error.hpp"
#include "support/expect.hpp"
#include "support/temp_dir.hpp"

namespace dz::config {
namespace {

namespace fs = std::filesystem;
using dz::testing::TempDir;
using namespace std::chrono;

using dz::testing::messageOf;
using dz::testing::modeOf;

// A config living at <tmp>/talvo/config.json through TALVO_CONFIG.
struct ConfigFixture : ::testing::Test {
  TempDir tmp;
  fs::path path = tmp / "talvo/config.json";
  Environment env{{{"TALVO_CONFIG", path.string()}, {"HOME", (tmp / "home").string()}}};

  void writeConfig(const std::string& text) const { tmp.write("talvo/config.json", text); }
  std::string fileText() const { return tmp.read("talvo/config.json"); }
};

// A temporary file of a save ("config.json.tmp-<random>") left behind.
bool hasTemporary(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind("config.json.tmp", 0) == 0) return true;
  return false;
}

Config fullConfig() {
  Config c;
  c.APIToken = "tok-123";
  c.APITokenID = 42;
  c.BaseURL = "https://api.example.test";
  c.GitHubToken = "gh-1";
  c.ForgejoTokens = {{"b.example", "t2"}, {"B.example", "t3"}, {"a.example", "t1"}};
  c.SSH.PrivateKeyOpenSSH = "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n";
  c.SSH.PublicKey = "ssh-ed25519 AAAAC3 dorezuze";
  c.SSH.KnownHostKeys = {{"stack-2:22", "ssh-ed25519 K2"}, {"stack-1:22", "ssh-ed25519 K1"}};
  c.Companies = {{7, "Acme \"One\"", "ops@acme.test"}, {8, "", ""}};
  c.CompaniesCachedAt = Timestamp::Parse("2024-03-05T10:20:30.5+02:00");
  c.MemberID = 9;
  c.MemberName = "Ann Ü";
  c.VireoVisitorID = "v-1";
  return c;
}

TEST(ConfigPath, FollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* path;     // nullptr: an error
    const char* keyPath;  // nullptr: an error
  } cases[] = {
      {{{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/talvo/config.json", "/xdg/talvo/ssh/id_ed25519"},
      {{{"HOME", "/home/u"}}, "/home/u/.config/talvo/config.json", "/home/u/.config/talvo/ssh/id_ed25519"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.config/talvo/config.json",
       "/home/u/.config/talvo/ssh/id_ed25519"},
      // A relative XDG_CONFIG_HOME is ignored.
      {{{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/u"}},
       "/home/u/.config/talvo/config.json",
       "/home/u/.config/talvo/ssh/id_ed25519"},
      // TALVO_CONFIG moves the file, never the key.
      {{{"TALVO_CONFIG", "/etc/c.json"}, {"HOME", "/home/u"}}, "/etc/c.json", "/home/u/.config/talvo/ssh/id_ed25519"},
      {{{"TALVO_CONFIG", ""}, {"HOME", "/home/u"}},
       "/home/u/.config/talvo/config.json",
       "/home/u/.config/talvo/ssh/id_ed25519"},
      {{{"TALVO_CONFIG", "/etc/c.json"}}, "/etc/c.json", nullptr},
      {{}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const Environment env(c.env);
    SCOPED_TRACE(c.path ? c.path : "(error)");
    if (c.path)
      EXPECT_EQ(Path(env), fs::path(c.path));
    else
      EXPECT_THROW(Path(env), Error);
    if (c.keyPath)
      EXPECT_EQ(SSHKeyPath(env), fs::path(c.keyPath));
    else
      EXPECT_THROW(SSHKeyPath(env), Error);
  }
}

TEST_F(ConfigFixture, MissingFileIsNotLoggedIn) {
  const std::string want = "not logged in (missing " + path.string() + "). Run 'dorezuze login' first";
  EXPECT_EQ(messageOf([&] { Read(env); }), want);
  EXPECT_EQ(messageOf([&] { Load(env); }), want);
  EXPECT_FALSE(fs::exists(tmp / "talvo"));
}

TEST_F(ConfigFixture, EmptyTokenReadsButDoesNotLoad) {
  writeConfig(R"({"api_token": ""})");
  EXPECT_EQ(Read(env).APIToken, "");
  EXPECT_EQ(messageOf([&] { Load(env); }),
            "not logged in (empty API token in " + path.string() + "). Run 'dorezuze login' first");
}

TEST_F(ConfigFixture, BaseURLDefaultsOnlyInMemory) {
  writeConfig(R"({"api_token": "t", "base_url": ""})");
  EXPECT_EQ(Load(env).BaseURL, build::kDefaultAPIBaseURL);
  writeConfig(R"({"api_token": "t"})");
  EXPECT_EQ(Load(env).BaseURL, build::kDefaultAPIBaseURL);
  EXPECT_EQ(fileText(), R"({"api_token": "t"})");
  writeConfig(R"({"api_token": "t", "base_url": "http://localhost:8080"})");
  EXPECT_EQ(Load(env).BaseURL, "http://localhost:8080");
}

TEST_F(ConfigFixture, UnknownKeysAndNullsAreIgnored) {
  writeConfig(R"({"api_token": "t", "future": {"x": [1, 2]}, "member_name": null, "ssh": null,
                  "companies_cached_at": null, "companies_cache": [null, {"id": 3}],
                  "forgejo_tokens": {"h": null}})");
  Config c = Load(env);
  EXPECT_EQ(c.MemberName, "");
  EXPECT_TRUE(c.CompaniesCachedAt.IsZero());
  EXPECT_EQ(c.Companies, (std::vector<Company>{{0, "", ""}, {3, "", ""}}));
  EXPECT_EQ(c.ForgejoTokens, (std::map<std::string, std::string>{{"h", ""}}));
}

TEST_F(ConfigFixture, BadFilesFailToParseWithoutEchoingSecrets) {
  struct Case {
    const char* text;
    const char* mentions;  // part of the reason
  } cases[] = {
      {"", "unexpected end"},
      {"not json", "parse error"},
      {R"({"api_token": "sekrit-tok)", "parse error"},  // truncated mid-token
      {"[1, 2]", "object"},
      {"\"sekrit-tok\"", "object"},
      {R"({"api_token": 5})", "api_token"},
      {R"({"api_token": ["sekrit-tok"]})", "api_token"},
      {R"({"api_token_id": 1.5})", "api_token_id"},
      {R"({"api_token_id": "7"})", "api_token_id"},
      {R"({"member_id": 18446744073709551615})", "member_id"},
      {R"({"ssh": "sekrit-tok"})", "ssh"},
      {R"({"ssh": {"known_host_keys": {"h": 1}}})", "ssh.known_host_keys.h"},
      {R"({"forgejo_tokens": ["sekrit-tok"]})", "forgejo_tokens"},
      {R"({"companies_cache": {"id": 1}})", "companies_cache"},
      {R"({"companies_cache": [{"id": "one"}]})", "companies_cache[0].id"},
      {R"({"companies_cached_at": "yesterday"})", "companies_cached_at"},
      {R"({"companies_cached_at": 17})", "companies_cached_at"},
      {R"({"member_id": 1e400})", "1e400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeConfig(c.text);
    const std::string msg = messageOf([&] { Read(env); });
    EXPECT_EQ(msg.rfind("parse config: " + path.string() + ": ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.mentions), std::string::npos) << msg;
    EXPECT_EQ(msg.find("sekrit"), std::string::npos) << msg;
    EXPECT_EQ(fileText(), c.text);  // reading never rewrites
  }
}

TEST_F(ConfigFixture, UnreadableFileGivesTheSystemError) {
  fs::create_directories(path);  // a directory where the file should be
  const std::string msg = messageOf([&] { Read(env); });
  EXPECT_NE(msg.find(path.string()), std::string::npos) << msg;
  EXPECT_EQ(msg.find("not logged in"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("parse config"), std::string::npos) << msg;
}

TEST_F(ConfigFixture, InvalidUTF8IsReplacedNotFatal) {
  writeConfig("{\"api_token\": \"t\", \"member_name\": \"A\xff\"}");
  EXPECT_EQ(Load(env).MemberName, "A\xEF\xBF\xBD");
}

TEST_F(ConfigFixture, WritesTheDocumentLayout) {
  Save(env, fullConfig());
  EXPECT_EQ(fileText(), R"({
  "api_token": "tok-123",
  "api_token_id": 42,
  "base_url": "https://api.example.test",
  "github_token": "gh-1",
  "forgejo_tokens": {
    "B.example": "t3",
    "a.example": "t1",
    "b.example": "t2"
  },
  "ssh": {
    "private_key_openssh": "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n",
    "public_key": "ssh-ed25519 AAAAC3 dorezuze",
    "known_host_keys": {
      "stack-1:22": "ssh-ed25519 K1",
      "stack-2:22": "ssh-ed25519 K2"
    }
  },
  "companies_cache": [
    {
      "id": 7,
      "name": "Acme \"One\"",
      "email": "ops@acme.test"
    },
    {
      "id": 8,
      "name": "",
      "email": ""
    }
  ],
  "companies_cached_at": "2024-03-05T10:20:30.5+02:00",
  "member_id": 9,
  "member_name": "Ann Ü",
  "vireo_visitor_id": "v-1"
})");
  EXPECT_EQ(Read(env), fullConfig());
}

// "<", ">" and "&" are written escaped, as in every JSON the program
// writes; files holding them raw still read the same.
TEST_F(ConfigFixture, MarkupCharactersAreEscapedAndReadBack) {
  Config c;
  c.APIToken = "t";
  c.MemberName = "<tag>&";
  c.SSH.KnownHostKeys = {{"<h>&", "k\u2028"}};
  Save(env, c);
  const std::string text = fileText();
  EXPECT_NE(text.find(R"("member_name": "\u003ctag\u003e\u0026")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("\u003ch\u003e\u0026": "k\u2028")"), std::string::npos) << text;
  EXPECT_EQ(text.find_first_of("<>&"), std::string::npos) << text;
  EXPECT_EQ(Read(env).MemberName, "<tag>&");
  EXPECT_EQ(Read(env).SSH.KnownHostKeys, c.SSH.KnownHostKeys);

  writeConfig(R"({"api_token": "t", "member_name": "<tag>&"})");
  EXPECT_EQ(Read(env).MemberName, "<tag>&");
}

TEST_F(ConfigFixture, OmitsEmptyFieldsButKeepsTheAlwaysWrittenOnes) {
  Save(env, Config{});
  EXPECT_EQ(fileText(), R"({
  "api_token": "",
  "base_url": "",
  "ssh": {},
  "companies_cached_at": "0001-01-01T00:00:00Z"
})");
}

TEST_F(ConfigFixture, SaveCreatesPrivateDirectoriesAndFile) {
  const fs::path deep = tmp / "a/b/config.json";
  const Environment deepEnv({{"TALVO_CONFIG", deep.string()}});
  const mode_t old = ::umask(0);  // the modes must not depend on the umask
  Save(deepEnv, fullConfig());
  ::umask(old);
  EXPECT_EQ(modeOf(tmp / "a"), 0700u);
  EXPECT_EQ(modeOf(tmp / "a/b"), 0700u);
  EXPECT_EQ(modeOf(deep), 0600u);
  EXPECT_FALSE(fs::exists(tmp / "a/b/config.json.tmp"));
}

// Temporary files have names of their own, so one left by another writer
// is neither used nor removed.
TEST_F(ConfigFixture, SaveTightensAnOpenFileAndLeavesOtherTemporariesAlone) {
  writeConfig("{}");
  fs::permissions(path, fs::perms(0644));
  tmp.write("talvo/config.json.tmp", "half a docu");
  Save(env, fullConfig());
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(tmp.read("talvo/config.json.tmp"), "half a docu");
  EXPECT_EQ(Read(env), fullConfig());
}

TEST_F(ConfigFixture, FailedSaveLeavesThePreviousFileWhole) {
  Save(env, fullConfig());
  const std::string before = fileText();
  // The lock file's name is taken by a directory.
  fs::remove(tmp / "talvo/config.json.lock");
  tmp.write("talvo/config.json.lock/blocker", "");
  Config changed = fullConfig();
  changed.APIToken = "other";
  EXPECT_THROW(Save(env, changed), Error);
  EXPECT_THROW(Update(env, [](Config& c) { c.MemberName = "x"; }), Error);
  EXPECT_EQ(fileText(), before);
}

TEST_F(ConfigFixture, ReadOnlyDirectoryFailsTheSaveCleanly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  Save(env, fullConfig());
  const std::string before = fileText();
  fs::permissions(tmp / "talvo", fs::perms(0500));
  EXPECT_THROW(Save(env, Config{}), Error);
  fs::permissions(tmp / "talvo", fs::perms(0700));
  EXPECT_EQ(fileText(), before);
  EXPECT_FALSE(hasTemporary(tmp / "talvo"));
}

// A write that fails half-way (here: a file size limit, as on a full
// disk) leaves the previous file whole, also for root.
TEST_F(ConfigFixture, WriteFailingMidwayKeepsThePreviousFile) {
  Save(env, fullConfig());
  const std::string before = fileText();
  Config bigger = fullConfig();
  bigger.MemberName = std::string(4096, 'x');
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(Save(env, bigger), Error);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_EQ(fileText(), before);
  EXPECT_FALSE(hasTemporary(tmp / "talvo"));
}

TEST_F(ConfigFixture, UpdateChangesOnlyWhatItTouches) {
  Config first = fullConfig();
  first.BaseURL.clear();  // stored empty: the default must not get pinned
  Save(env, first);
  const Config after = Update(env, [](Config& c) {
    EXPECT_EQ(c.BaseURL, build::kDefaultAPIBaseURL);  // sees what Read() gives
    c.SSH.KnownHostKeys["stack-3:22"] = "ssh-ed25519 K3";
  });
  EXPECT_EQ(after.BaseURL, build::kDefaultAPIBaseURL);
  EXPECT_EQ(after.SSH.KnownHostKeys.size(), 3u);
  EXPECT_NE(fileText().find("\"base_url\": \"\""), std::string::npos);
  Config want = fullConfig();
  want.BaseURL = build::kDefaultAPIBaseURL;
  want.SSH.KnownHostKeys["stack-3:22"] = "ssh-ed25519 K3";
  EXPECT_EQ(Read(env), want);
}

TEST_F(ConfigFixture, UpdateStartsFromNothingWhenThereIsNoFile) {
  Update(env, [](Config& c) { c.VireoVisitorID = "v-9"; });
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(tmp / "talvo"), 0700u);
  const Config c = Read(env);
  EXPECT_EQ(c.VireoVisitorID, "v-9");
  EXPECT_EQ(c.APIToken, "");
}

TEST_F(ConfigFixture, UpdateWritesNothingWhenItFails) {
  Save(env, fullConfig());
  const std::string before = fileText();
  EXPECT_THROW(Update(env,
                      [](Config& c) {
                        c.APIToken = "half-done";
                        throw Error("changed my mind");
                      }),
               Error);
  EXPECT_EQ(fileText(), before);

  writeConfig("{broken");
  EXPECT_EQ(messageOf([&] {
              Update(env, [](Config& c) { c.MemberName = "x"; });
            }).rfind("parse config: " + path.string() + ": ", 0),
            0u);
  EXPECT_EQ(fileText(), "{broken");
}

// Login repairs a file that does not parse: nothing of it can be carried
// over, the new record replaces it, and the caller learns why.
TEST_F(ConfigFixture, UpdateCanReplaceAnUnparsableFile) {
  writeConfig("{broken");
  std::string why;
  Update(
      env, [](Config& c) { c.APIToken = "fresh"; }, IfUnreadable::Replace, &why);
  EXPECT_EQ(Read(env).APIToken, "fresh");
  EXPECT_EQ(why.rfind("parse config: " + path.string() + ": ", 0), 0u) << why;

  // A readable file is updated as always, and nothing is reported.
  why.clear();
  Update(
      env, [](Config& c) { c.MemberName = "x"; }, IfUnreadable::Replace, &why);
  EXPECT_EQ(Read(env).APIToken, "fresh");
  EXPECT_EQ(why, "");
}

// Only regular files are read, and only up to a size: a link to a device
// (which a repository could carry) or a FIFO would otherwise fill the
// memory or block for ever. Such files are never replaced either.
TEST_F(ConfigFixture, OnlyRegularFilesOfASaneSizeAreRead) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"device", [&] { fs::create_symlink("/dev/zero", path); }, ": not a regular file"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, ": not a regular file"},
      {"huge",
       [&] {
         writeConfig("{}");
         fs::resize_file(path, (std::uintmax_t{32} << 20) + 1);
       },
       ": larger than 32 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(path.parent_path());
    fs::remove(path);
    c.make();
    EXPECT_EQ(messageOf([&] { Read(env); }), "read " + path.string() + c.problem);
    EXPECT_EQ(messageOf([&] {
                Update(
                    env, [](Config&) {}, IfUnreadable::Replace);
              }),
              "read " + path.string() + c.problem);
  }
  EXPECT_EQ(fs::file_size(path), (std::uintmax_t{32} << 20) + 1);  // the last one, untouched
}

// Writers in other threads and in another process each add their own host
// keys through Update; none of them may lose another's.
TEST_F(ConfigFixture, ConcurrentUpdatesKeepEveryChange) {
  Save(env, fullConfig());
  constexpr int kRounds = 30;
  // Returns the first error instead of throwing, so threads can report it.
  auto addKeys = [this](const std::string& who) -> std::string {
    try {
      for (int i = 0; i < kRounds; ++i)
        Update(env, [&](Config& c) { c.SSH.KnownHostKeys[who + "-" + std::to_string(i)] = "k"; });
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(addKeys("process").empty() ? 0 : 1);
  std::string errA, errB;
  std::thread a([&] { errA = addKeys("thread-a"); });
  std::thread b([&] {
    errB = addKeys("thread-b");
    if (errB.empty()) Update(env, [](Config& c) { c.MemberName = "after"; });
  });
  a.join();
  b.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(errA, "");
  EXPECT_EQ(errB, "");

  const Config c = Read(env);
  EXPECT_EQ(c.SSH.KnownHostKeys.size(), 2u + 3u * kRounds);
  for (const char* who : {"process", "thread-a", "thread-b"})
    for (int i = 0; i < kRounds; ++i)
      EXPECT_EQ(c.SSH.KnownHostKeys.count(std::string(who) + "-" + std::to_string(i)), 1u) << who << i;
  EXPECT_EQ(c.MemberName, "after");
  EXPECT_EQ(c.APIToken, "tok-123");
  EXPECT_FALSE(hasTemporary(tmp / "talvo"));
}

TEST(CompanyCache, ValidForAnHourWhenFilled) {
  const auto now = Timestamp::Parse("2024-03-05T12:00:00Z");
  const auto ago = [&](minutes m) {
    return Timestamp::FromSysTime(sys_seconds{seconds(now.UnixSeconds())} - m, hours(2));
  };
  struct Case {
    const char* name;
    bool filled;
    Timestamp at;
    bool valid;
  } cases[] = {
      {"59 minutes", true, ago(minutes(59)), true},
      {"61 minutes", true, ago(minutes(61)), false},
      {"empty but recent", false, ago(minutes(1)), false},
      {"never fetched", true, Timestamp(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    if (c.filled) cfg.Companies = {{1, "Acme", "a@acme.test"}};
    cfg.CompaniesCachedAt = c.at;
    EXPECT_EQ(cfg.CompanyCacheValid(now), c.valid);
  }

  Config fresh;
  fresh.Companies = {{1, "Acme", "a@acme.test"}};
  fresh.CompaniesCachedAt = Timestamp::Now();
  EXPECT_TRUE(fresh.CompanyCacheValid());
  fresh.ClearCompanyCache();
  EXPECT_TRUE(fresh.Companies.empty());
  EXPECT_TRUE(fresh.CompaniesCachedAt.IsZero());
  EXPECT_FALSE(fresh.CompanyCacheValid());
}

}  // namespace
}  // namespace dz::config
