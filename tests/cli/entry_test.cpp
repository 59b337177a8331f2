#include <gtest/gtest.h>

#include <sstream>

#include "api/api_error.hpp"
#include "base/build_info.hpp"
#include "commands/root.hpp"
#include "support/run_command.hpp"
#include "term/color.hpp"
#include "term/errors.hpp"

namespace dz::testing {
namespace {

TEST(Entry, NoArgumentsPrintsHelpAndSucceeds) {
  auto r = runCommand({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("Deploy and manage Talvo stacks, pages and applications\n\nUsage:\n  dorezuze [command]\n"), 0u);
  EXPECT_NE(r.out.find("Use \"dorezuze [command] --help\" for more information about a command.\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(Entry, VersionCommandAndFlag) {
  EXPECT_EQ(runCommand({"version"}).out, "1.12.5\n");
  EXPECT_EQ(runCommand({"--version"}).out, "dorezuze version 1.12.5\n");
  EXPECT_EQ(runCommand({"-v"}).out, "dorezuze version 1.12.5\n");
}

TEST(Entry, ParserErrorsUseTheGenericFormWithoutUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"bogus"}, "dorezuze: unknown command \"bogus\" for \"dorezuze\"\n\nRun 'dorezuze --help' for usage.\n"},
      {{"stacks", "bogus"},
       "dorezuze: unknown command \"bogus\" for \"dorezuze stacks\"\n\nRun 'dorezuze stacks --help' for usage.\n"},
      {{"stacks", "lst"},
       "dorezuze: unknown command \"lst\" for \"dorezuze stacks\"\n\nDid you mean this?\n\tlist\n\n"
       "Run 'dorezuze stacks --help' for usage.\n"},
      {{"stacks", "stp"},
       "dorezuze: unknown command \"stp\" for \"dorezuze stacks\"\n\nDid you mean this?\n\tstop\n\n"
       "Run 'dorezuze stacks --help' for usage.\n"},
      {{"stacks", "info", "--stack-id", "abc"},
       "dorezuze: invalid argument \"abc\" for \"--stack-id\" flag: not an integer\n"},
      {{"stacks", "info", "--stack-id=1x"},
       "dorezuze: invalid argument \"1x\" for \"--stack-id\" flag: not an integer\n"},
      {{"stacks", "logs", "--tail", "99999999999999999999"},
       "dorezuze: invalid argument \"99999999999999999999\" for \"--tail\" flag: value out of range\n"},
      {{"version", "--bogus"}, "dorezuze: unknown flag: --bogus\n"},
      {{"version", "-x"}, "dorezuze: unknown shorthand flag: 'x' in -x\n"},
      {{"stacks", "-v"}, "dorezuze: unknown shorthand flag: 'v' in -v\n"},
  };
  for (const auto& c : cases) {
    auto r = runCommand(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// Arguments that look like flags reach the command after "--"; the help
// command shows them as it would any topic.
TEST(Entry, DoubleDashEndsFlags) {
  auto r = runCommand({"help", "--", "-x"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("Unknown help topic [-x]\n"), 0u);
  EXPECT_EQ(runCommand({"stacks", "--", "x"}).err,
            "dorezuze: unknown command \"x\" for \"dorezuze stacks\"\n\nRun 'dorezuze stacks --help' for usage.\n");
  EXPECT_EQ(runCommand({"version", "--"}).out, "1.12.5\n");
}

TEST(Entry, GroupsAnswerToTheirAliases) {
  for (std::string alias : {"stack", "app", "page", "domain"}) {
    auto r = runCommand({alias, "--help"});
    EXPECT_EQ(r.exitCode, 0) << alias;
    EXPECT_NE(r.out.find("Manage "), std::string::npos) << alias;
  }
}

TEST(Entry, HelpCommandAndFlagShowTheSameText) {
  auto viaCommand = runCommand({"help", "completion"});
  auto viaFlag = runCommand({"completion", "-h"});
  EXPECT_EQ(viaCommand.out, viaFlag.out);
  EXPECT_NE(viaFlag.out.find("Available Commands:\n  bash        Generate completion script for bash\n"
                             "  fish        Generate completion script for fish\n"
                             "  zsh         Generate completion script for zsh\n"),
            std::string::npos);
  EXPECT_NE(runCommand({"completion", "bash", "--help"}).out.find("Aliases:\n  bash, shell, sh\n"), std::string::npos);
}

// reportError picks the first matching rule anywhere in the cause chain.
class ReportError : public ::testing::Test {
 protected:
  void SetUp() override { term::setColorEnabled(false); }
  std::pair<int, std::string> report(std::exception_ptr ep) {
    std::ostringstream err;
    Context ctx;
    ctx.err = &err;
    int code = commands::reportError(ctx, ep);
    return {code, err.str()};
  }
  template <class E>
  static std::exception_ptr wrapped(E e) {
    try {
      try {
        throw e;
      } catch (...) {
        rethrowWithContext("outer");
      }
    } catch (...) {
      return std::current_exception();
    }
  }
};

TEST_F(ReportError, SSHExitUsesRemoteStatus) {
  auto [code, text] = report(wrapped(SSHExitError(3)));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(text, "outer: remote command exited with status 3\n");
}

TEST_F(ReportError, PrettyErrorPrintedUnchanged) {
  auto pe = NewPrettyError("Title", "k", "v");
  auto [code, text] = report(wrapped(pe));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(text, pe.what());
}

TEST_F(ReportError, PlatformStatuses) {
  auto [c500, t500] = report(wrapped(api::APIError(500, "/x", "boom")));
  EXPECT_EQ(c500, 1);
  EXPECT_EQ(t500, std::string("dorezuze: server returned error 500.\n"
                              "The error has been logged and will likely be fixed very soon.\n"
                              "If you need more details, contact support at ") +
                      build::kSupportURL + "\n");

  auto [c504, t504] = report(wrapped(api::APIError(504, "/x", "")));
  EXPECT_EQ(c504, 1);
  EXPECT_EQ(t504, std::string("\n  ✗  Backend API timed out\n"
                              "     detail:    The Talvo platform did not respond after 3 attempts.\n"
                              "     next:      Please wait a moment and try again.\n"
                              "     support:   ") +
                      build::kSupportURL + "\n");

  auto [c502, t502] = report(wrapped(api::APIError(502, "/api-n/stacks", "<html>bad gateway</html>")));
  EXPECT_EQ(c502, 1);
  EXPECT_EQ(t502, "dorezuze: outer: api: /api-n/stacks returned 502: <html>bad gateway</html>\n");
}

TEST(EndToEnd, BinaryExitsWithReportedCodes) {
  auto ok = runBinary({"version"});
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.out, "1.12.5\n");
  auto bad = runBinary({"nope"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err, "dorezuze: unknown command \"nope\" for \"dorezuze\"\n\nRun 'dorezuze --help' for usage.\n");
}

}  // namespace
}  // namespace dz::testing
