// stacks push-env: which file is sent for which target, byte for byte, and
// the refusals before anything is uploaded.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/cli_fixture.hpp"

namespace dz::testing {
namespace {

// Checks that "stacks push-env" picks the environment file from the target, .env for "default" and
// .env.<target> for another, and uploads its bytes unchanged. The tests write a state file and
// environment files into the project directory, run the command and look at the PUT requests
// recorded under this path. For a refusal the recorded list must be empty and the error text must
// match in full.
constexpr const char* kEnvPath = "/api-n/1/stacks/42/env";

// Each test gets its own fake and project directory, with stack 42 already in the fake but no
// state file until bind is called.
class PushEnv : public ::testing::Test {
 protected:
  PushEnv() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addStack(1, json::Object{{"id", 42}, {"name", "shop"}});
    });
  }
  // Targets "default" and "staging" bound to stack 42, `active` active.
  void bind(const std::string& active, const std::string& extraTarget = "") {
    std::string targets = R"("default":{"company_id":1,"stack_id":42},"staging":{"company_id":1,"stack_id":42})";
    if (!extraTarget.empty()) targets += "," + extraTarget;
    fx.project().write(".talvostate",
                       R"({"service":"stack","active-target":")" + active + R"(","targets":{)" + targets + "}}");
  }
  std::vector<RecordedRequest> uploads() const { return fx.fake.requests("PUT", kEnvPath); }

  CommandFixture fx;
};

TEST_F(PushEnv, SendsTheTargetFileWholeAndTellsHowToApplyIt) {
  struct Case {
    const char* name;
    std::string active;
    std::vector<std::string> flags;
    std::string file;
    std::string content;
    std::string target;
  };
  // The contents hold what a parser would alter: quotes, a ${...} reference, CRLF, a control byte
  // and a missing final newline. An empty file is a valid upload too and clears the stored
  // environment.
  const std::vector<Case> cases = {
      {"default target", "default", {}, ".env", "A=1\nB=\"two words\"\n", "default"},
      {"active staging", "staging", {}, ".env.staging", "X=${NOT_EXPANDED}\r\nY=\x01raw", "staging"},
      {"flag beats active", "staging", {"--target", "default"}, ".env", "ONLY=default", "default"},
      {"empty file clears", "default", {}, ".env", "", "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fake, so uploads from the previous round must go or the count of one
    // below would fail.
    fx.fake.clearRequests();
    bind(c.active);
    // Both files first get wrong contents and then the expected one is overwritten. In the other
    // order the decoy would replace the content under test.
    fx.project().write(".env", "WRONG=1");
    fx.project().write(".env.staging", "WRONG=2");
    fx.project().write(c.file, c.content);
    std::vector<std::string> args{"stacks", "push-env"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = fx.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.content);
    EXPECT_EQ(fx.fake.withState([](FakeState& s) { return s.stackData[42].env; }), c.content);
    EXPECT_EQ(r.out, "Replaced stack 42 .env from " + c.file + " (target " + c.target +
                         ").\nRun dorezuze stacks up --target \"" + c.target + "\" to apply the changes.\n");
  }
}

TEST_F(PushEnv, NoStateFileMeansTheDefaultTargetWhichIsNotInitialized) {
  fx.project().write(".env", "A=1");
  auto r = fx.run({"stacks", "push-env"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "dorezuze: target \"default\" is not initialized — run dorezuze stacks init --target \"default\" first\n");
  EXPECT_TRUE(uploads().empty());
}

TEST_F(PushEnv, LinkToARegularFileIsAccepted) {
  bind("default");
  fx.project().write("real.env", "LINKED=1\n");
  // The link text is relative and is resolved from the directory of the link, so "real.env" is
  // found next to it.
  std::filesystem::create_symlink("real.env", fx.project().path() / ".env");
  auto r = fx.run({"stacks", "push-env"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].body, "LINKED=1\n");
}

// Each case prepares the directory, runs the command and names the complete error.
TEST_F(PushEnv, RefusalsUploadNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    std::vector<std::string> args;
    std::string err;
  };
  // In the first case a usable .env exists, so the error shows that a missing .env.staging is not
  // replaced by it. The pipe matters because opening one for reading normally blocks until a
  // writer appears, so the file type has to be checked without waiting for that.
  const std::vector<Case> cases = {
      {"missing file, no fallback to .env",
       [](const std::filesystem::path& dir) { std::ofstream(dir / ".env") << "A=1"; },
       {"--target", "staging"},
       "dorezuze: read environment file for target \"staging\": open .env.staging: No such file or directory\n"},
      {"directory",
       [](const std::filesystem::path& dir) { std::filesystem::create_directory(dir / ".env"); },
       {},
       "dorezuze: environment file \".env\" must be a regular file\n"},
      {"pipe",
       [](const std::filesystem::path& dir) { ASSERT_EQ(::mkfifo((dir / ".env").c_str(), 0600), 0); },
       {},
       "dorezuze: environment file \".env\" must be a regular file\n"},
      {"socket",
       [](const std::filesystem::path& dir) {
         // Binding a Unix socket creates the file, which stays after the descriptor is closed.
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::string p = (dir / ".env").string();
         // sun_path is a small fixed array. The strict comparison keeps one byte for the
         // terminating zero that addr{} already supplies.
         ASSERT_LT(p.size(), sizeof addr.sun_path);
         std::copy(p.begin(), p.end(), addr.sun_path);
         // The leading :: is needed because a plain bind would find the fixture's method of that
         // name.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       },
       {},
       "dorezuze: environment file \".env\" must be a regular file\n"},
      {"path separator in the target name",
       [](const std::filesystem::path&) {},
       {"--target", "a/b"},
       "dorezuze: target \"a/b\" cannot be used for an environment filename: path separators are not allowed\n"},
      {"backslash in the target name",
       [](const std::filesystem::path&) {},
       {"--target", "a\\b"},
       "dorezuze: target \"a\\\\b\" cannot be used for an environment filename: path separators are not allowed\n"},
      {"uninitialized target",
       [](const std::filesystem::path&) {},
       {"--target", "fresh"},
       "dorezuze: target \"fresh\" is not initialized — run dorezuze stacks init --target \"fresh\" first\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case keeps a leftover .env, such as the directory or the pipe, from
    // disturbing the next one.
    CommandFixture local;
    local.fake.withState([](FakeState& s) { s.addCompany(1, "Acme"); });
    // "a/b" and "a\b" are listed as initialized targets, so their refusal can only be about the
    // name. "fresh" is left out on purpose to reach the other error.
    local.project().write(
        ".talvostate",
        R"({"service":"stack","active-target":"default","targets":{"default":{"company_id":1,"stack_id":42},)"
        R"("staging":{"company_id":1,"stack_id":42},"a/b":{"company_id":1,"stack_id":42},)"
        R"("a\\b":{"company_id":1,"stack_id":42}}})");
    c.prepare(local.project().path());
    std::vector<std::string> args{"stacks", "push-env"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = local.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(local.fake.requests("PUT", kEnvPath).empty());
  }
}

}  // namespace
}  // namespace dz::testing
