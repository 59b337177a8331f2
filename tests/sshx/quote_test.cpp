#include <gtest/gtest.h>

#include "base/error.hpp"
#include "sshx/client.hpp"
#include "sshx/quote.hpp"

#include <string>
#include <vector>

namespace dz::sshx {
namespace {

TEST(ShellEscape, QuotesEveryArgument) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", "''"},
      {"abc", "'abc'"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"''", "''\\'''\\'''"},
      {"$HOME `id` $(id) \"q\" \\ ; & | * ~ #", "'$HOME `id` $(id) \"q\" \\ ; & | * ~ #'"},
      {"two\nlines", "'two\nlines'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellEscape(c.in), c.want) << c.in;
}

// Commands shown for copying: ordinary values as they are, anything a
// shell would act on quoted.
TEST(ShellQuoteIfNeeded, OnlyWhenTheShellWouldActOnTheText) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"stack-1.talvo.io", "stack-1.talvo.io"},
      {"root", "root"},
      {"/home/ann/.config/talvo/ssh/id_ed25519", "/home/ann/.config/talvo/ssh/id_ed25519"},
      {"user@host:22,x=y+z%", "user@host:22,x=y+z%"},
      {"h.example $(touch x)", "'h.example $(touch x)'"},
      {"u;id", "'u;id'"},
      {"a'b", "'a'\\''b'"},
      {"`id`", "'`id`'"},
      {"/home/Ann Lee/key", "'/home/Ann Lee/key'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuoteIfNeeded(c.in), c.want) << c.in;
}

TEST(ShellJoin, JoinsEscapedArgumentsWithBlanks) {
  EXPECT_EQ(shellJoin({"it's", "a b"}), "'it'\\''s' 'a b'");
  EXPECT_EQ(shellJoin({}), "");
  EXPECT_EQ(shellJoin({""}), "''");
  EXPECT_EQ(shellJoin({"ls", "-la", "/srv"}), "'ls' '-la' '/srv'");
}

TEST(JoinHostPort, BracketsHostsWithColons) {
  EXPECT_EQ(joinHostPort("127.0.0.1", 22), "127.0.0.1:22");
  EXPECT_EQ(joinHostPort("stack.example.com", 2200), "stack.example.com:2200");
  EXPECT_EQ(joinHostPort("::1", 2222), "[::1]:2222");
  EXPECT_EQ(joinHostPort("fe80::1%eth0", 22), "[fe80::1%eth0]:22");
}

TEST(HostKeyCallback, TrustsOnFirstUseAndNeverReplacesARecord) {
  const std::string known = "ssh-ed25519 AAAAknown";
  const std::string other = "ssh-ed25519 AAAAother";
  struct Case {
    std::string name;
    std::string expected;
    bool insecure;
    std::string presented;
    bool rejected;
    std::vector<std::string> recorded;
  };
  const std::vector<Case> cases = {
      {"no record: accept and record", "", false, known, false, {known}},
      {"no record, insecure: accept and record", "", true, known, false, {known}},
      {"presented key is trimmed before recording", "", false, "  " + known + "\n", false, {known}},
      {"matching record", known, false, known, false, {}},
      {"record with surrounding white space", " " + known + " \n", false, known, false, {}},
      {"changed key", known, false, other, true, {}},
      {"changed key, insecure", known, true, other, false, {}},
      {"type differs", "ecdsa-sha2-nistp256 AAAAknown", false, known, true, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> recorded;
    auto check = HostKeyCallback(c.expected, c.insecure, [&](const std::string& k) { recorded.push_back(k); });
    if (c.rejected)
      EXPECT_THROW(check("10.0.0.5:22", c.presented), Error) << c.name;
    else
      EXPECT_NO_THROW(check("10.0.0.5:22", c.presented)) << c.name;
    EXPECT_EQ(recorded, c.recorded) << c.name;
  }
}

TEST(HostKeyCallback, MismatchNamesAddressAndBothKeys) {
  auto check = HostKeyCallback("ssh-ed25519 AAAAold\n", false, {});
  try {
    check("[::1]:2222", "ssh-ed25519 AAAAnew");
    FAIL() << "mismatch accepted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "host key mismatch for [::1]:2222: got \"ssh-ed25519 AAAAnew\", expected \"ssh-ed25519 AAAAold\" "
                 "(use --insecure-skip-host-key to override)\n"
                 "  presented key: (not a valid key)\n"
                 "  recorded key:  (not a valid key)");
  }
}

TEST(HostKeyCallback, WorksWithoutNewKeyFunction) {
  auto check = HostKeyCallback("", false, {});
  EXPECT_NO_THROW(check("h:22", "ssh-ed25519 AAAA"));
}

}  // namespace
}  // namespace dz::sshx
