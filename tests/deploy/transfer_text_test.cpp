// The text side of the image transfer: the load output parse, tag aliases,
// the remote retag command, retry classification and duration texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/error.hpp"
#include "base/units.hpp"
#include "commands/common/ssh_wait.hpp"
#include "deploy/image_names.hpp"
#include "deploy/image_transfer.hpp"
#include "dockerx/engine.hpp"

namespace dz::commands {
namespace {

using namespace dz::deploy;

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The last line with something after the colon wins. Spaces around the name and a carriage return
// are trimmed, and the line itself may be indented. "Loaded image(s):" is not accepted, since the
// colon must follow "image" or "image ID" directly.
TEST(ParseLoadedImageRef, FindsTheLastLoadedLine) {
  struct Case {
    std::string text;
    std::string ref;
  } cases[] = {
      {"Loaded image: localhost/app:latest\n", "localhost/app:latest"},
      {"Getting image source signatures\n  Loaded image:   app:1  \r\n", "app:1"},
      {"Loaded image ID: sha256:0123abcd\n", "sha256:0123abcd"},
      // standard error comes after standard output: its line wins
      {"Loaded image: first:1\n\nLoaded image ID: sha256:ff\n", "sha256:ff"},
      {"Loaded image: a:1\nLoaded image:\n", "a:1"},  // an empty rest does not replace
      {"Loaded image(s): x\nLoaded image: b:2", "b:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLoadedImageRef(c.text), c.ref) << c.text;
}

// The match is case-sensitive and needs the words at the start of the line, in that order. A line
// with nothing after the colon counts as none.
TEST(ParseLoadedImageRef, FailsWithoutALoadedLine) {
  for (std::string text :
       {"", "\n", "Loaded image:\n", "loaded image: a:1", "Error: no space left on device\n", "  Image loaded: a:1"})
    EXPECT_THROW(
        {
          try {
            parseLoadedImageRef(text);
          } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "could not find loaded image reference");
            // Thrown again so that EXPECT_THROW still sees the Error after its text was checked.
            throw;
          }
        },
        Error)
        << text;
}

// The given tag comes first, and the retag command keeps that order. A bare name gains the
// localhost/ form and the other way round. A name with another path has one spelling, and
// "localhost/" alone has nothing left to serve as an alias.
TEST(ImageTagAliases, AddsTheOtherLocalSpelling) {
  struct Case {
    std::string tag;
    Strings aliases;
  } cases[] = {
      {"app:latest", {"app:latest", "localhost/app:latest"}},
      {"localhost/app:latest", {"localhost/app:latest", "app:latest"}},
      {"registry.example/team/app:1", {"registry.example/team/app:1"}},
      {"team/app:1", {"team/app:1"}},
      {"localhost/", {"localhost/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(imageTagAliases(c.tag), c.aliases) << c.tag;
}

// The first part counts as a registry when it looks like a host, as in registry.example:5000 or
// localhost; "team" does not, so docker.io is put in front. Single names on docker.io also get
// library/. The colon of a port is no tag, and a digest keeps :latest from being added.
TEST(FullImageName, NamesTheRegistryAndTheTag) {
  const std::pair<std::string, std::string> cases[] = {
      {"app:1", "docker.io/library/app:1"},
      {"app", "docker.io/library/app:latest"},
      {"team/app:1", "docker.io/team/app:1"},
      {"docker.io/app:1", "docker.io/library/app:1"},
      {"localhost/app:1", "localhost/app:1"},
      {"registry.example:5000/team/app", "registry.example:5000/team/app:latest"},
      {"app@sha256:ab", "docker.io/library/app@sha256:ab"},
  };
  for (const auto& [name, full] : cases) EXPECT_EQ(fullImageName(name), full) << name;
}

// Names are quoted once for the inner script, and the whole script once more for sh -c, so each
// inner quote turns into '\''. With set -e the first failing tag ends the script with its status.
TEST(RemoteRetagCommand, TagsEveryOtherAliasQuoted) {
  EXPECT_EQ(remoteRetagCommand("localhost/app:latest", imageTagAliases("app:latest")),
            "sh -c 'set -e; docker tag '\\''localhost/app:latest'\\'' '\\''app:latest'\\'''");
  EXPECT_EQ(remoteRetagCommand("sha256:ab", imageTagAliases("app:latest")),
            "sh -c 'set -e; docker tag '\\''sha256:ab'\\'' '\\''app:latest'\\''; docker tag '\\''sha256:ab'\\'' "
            "'\\''localhost/app:latest'\\'''");
  EXPECT_EQ(remoteRetagCommand("registry.example/team/app:1", imageTagAliases("registry.example/team/app:1")), "");
  // Empty names, repeats and the loaded name itself are dropped. If nothing remains, the command
  // is empty and there is nothing to run.
  EXPECT_EQ(remoteRetagCommand("a:1", {"a:1", "", "a:1"}), "");
  EXPECT_EQ(remoteRetagCommand("a:1", {"b:1", "b:1"}), "sh -c 'set -e; docker tag '\\''a:1'\\'' '\\''b:1'\\'''");
}

TEST(RemoteRetagCommand, HostileNamesStayOneWordEach) {
  // What the remote shell makes of it is checked end to end in transfer_test.
  const std::string ref = "x';touch${IFS}/tmp/owned;'$(id)`id`";
  const std::string cmd = remoteRetagCommand(ref, {"app:1"});
  EXPECT_EQ(cmd.rfind("sh -c '", 0), 0u);
  const std::string twice = shellQuote(shellQuote(ref));
  // The outermost quotes of the doubly quoted name are cut off, because in the command that outer
  // pair surrounds the whole script and not this one name.
  EXPECT_THAT(cmd, ::testing::HasSubstr(twice.substr(1, twice.size() - 2)));
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
}

TEST(UniqueStrings, DropsEmptiesAndRepeatsKeepingOrder) {
  // The first occurrence sets the place: the later b and a are dropped and c keeps its order.
  EXPECT_EQ(uniqueStrings({"b", "", "a", "b", "c", "a"}), (Strings{"b", "a", "c"}));
  EXPECT_EQ(uniqueStrings({}), Strings{});
}

// A failed dial is retried even when the key was rejected, but not on a host key mismatch. After
// the dial, the text must show a broken or refused connection; an exit status does not count.
TEST(TransferRetry, RetriesOnlyFailuresToReachTheMachine) {
  struct Case {
    std::string text;
    bool retried;
  } cases[] = {
      {"ssh dial: dial tcp 10.0.0.1:22: connection refused", true},
      {"ssh dial: handshake failed: unable to authenticate: the server rejected the public key", true},
      {"remote docker load: connection reset by peer", true},
      {"remote docker load: read: connection refused", true},
      {"ssh dial: handshake failed: host key mismatch for 10.0.0.1:22: got \"a\", expected \"b\"", false},
      {"remote docker load: remote command exited with status 1", false},
      {"docker save wait: exit status 1", false},
      {"parse docker load output: could not find loaded image reference", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRetryableTransferError(c.text), c.retried) << c.text;
}

// Stricter than the transfer's retry rule: here a failed authentication is not waited out.
TEST(IsSSHConnectionError, WaitsOutOnlyAnUnreachableMachine) {
  struct Case {
    std::string text;
    bool waited;
  } cases[] = {
      {"dial tcp 10.0.0.1:22: connection refused", true},
      {"handshake failed: timed out", true},
      {"read: connection reset by peer", true},
      {"handshake failed: host key mismatch for 10.0.0.1:22", false},
      {"handshake failed: unable to authenticate", false},
      {"remote command exited with status 1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSSHConnectionError(std::make_exception_ptr(Error(c.text))), c.waited);
  // A null pointer means no error was caught, and so nothing to wait for.
  EXPECT_FALSE(isSSHConnectionError(nullptr));
  // The sign may sit in a wrapped cause.
  auto wrapped = [] {
    try {
      throwWrapped("ssh", std::make_exception_ptr(Error("dial tcp 1.2.3.4:22: connection refused")));
    } catch (...) {
      return std::current_exception();
    }
  }();
  EXPECT_TRUE(isSSHConnectionError(wrapped));
}

// Leading units that are zero are left out, but those after the first stay: 3600s gives 1h0m0s.
// Below one second the unit changes to ms.
TEST(FormatDuration, HoursMinutesSecondsWithoutZeroLeadingUnits) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string text;
  } cases[] = {
      {0s, "0s"},        {5s, "5s"},       {64s, "1m4s"},    {180s, "3m0s"}, {3600s, "1h0m0s"},
      {3725s, "1h2m5s"}, {1500ms, "1.5s"}, {250ms, "250ms"}, {-5s, "-5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.text);
  EXPECT_EQ(formatRoundedSeconds(2499ms), "2s");
  // Halves round away from zero, so 2500ms gives 3s and -2500ms gives -3s. Rounding comes before
  // the split into units: 61700ms becomes 62s and then 1m2s.
  EXPECT_EQ(formatRoundedSeconds(2500ms), "3s");
  EXPECT_EQ(formatRoundedSeconds(61700ms), "1m2s");
  EXPECT_EQ(formatRoundedSeconds(-2500ms), "-3s");
}

TEST(CheckImageReference, RefusesNamesAnEngineWouldReadOtherwise) {
  for (std::string ok : {"app:latest", "localhost/app:1", "registry.example:5000/team/app@sha256:ab", "sha256:ff"})
    EXPECT_NO_THROW(dockerx::checkImageReference(ok)) << ok;
  // The explicit length 3 keeps the NUL byte in the string; without it the text would end after
  // "a". A leading dash would make the name look like an option.
  for (std::string bad :
       Strings{"", "-o/tmp/x", "--output=/tmp/x", "app latest", "app\n:1", std::string("a\0b", 3), "a\tb"})
    EXPECT_THROW(dockerx::checkImageReference(bad), Error) << bad;
}

}  // namespace
}  // namespace dz::commands
