// A stack machine whose host key was replaced: refused with both
// fingerprints and the command that records the new key; trust-host-key
// records it only for the presented fingerprint or a yes; init --keep
// notices the change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/stacks/push_fixture.hpp"
#include "sshx/fingerprint.hpp"

namespace dz::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks how the stack commands react when a machine's SSH host key changes. The fixture records
// the server's first key in the config and then replaces that key on the server, so every test
// starts with a recorded key that no longer matches. The old key must be saved before the
// replacement. Tests run a command, then read the config back to see which key is recorded.
class HostKey : public PushTest {
 protected:
  HostKey() {
    auto cfg = fx.readConfig();
    cfg.SSH.KnownHostKeys[sshd.address()] = sshd.hostKey();
    config::Save(fx.env(), cfg);
    oldKey = sshd.hostKey();
    newKey = sshd.replaceHostKey();
    newFP = sshx::HostKeyFingerprint(newKey);
  }
  // Reads the config from disk on each call; at() throws when the address has no entry, so a lost
  // record fails the test.
  std::string recorded() const { return fx.readConfig().SSH.KnownHostKeys.at(sshd.address()); }
  CommandResult trust(std::vector<std::string> flags, const std::string& input = "") const {
    std::vector<std::string> args{"stacks", "trust-host-key"};
    args.insert(args.end(), flags.begin(), flags.end());
    return stacks(args, input);
  }
  std::string oldKey, newKey, newFP;
};

TEST_F(HostKey, RotatedKeyIsRefusedThenTrustedOnlyByItsFingerprint) {
  auto refused = stacks({"stacks", "ssh", "true"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("host key mismatch for " + sshd.address()));
  EXPECT_THAT(refused.err, HasSubstr("  presented key: " + newFP + "\n  recorded key:  " +
                                     sshx::HostKeyFingerprint(oldKey) + "\n"));
  EXPECT_THAT(refused.err, HasSubstr("    dorezuze stacks trust-host-key --fingerprint " + newFP + "\n"));

  auto noInput = trust({"--no-input"});
  EXPECT_EQ(noInput.exitCode, 1);
  EXPECT_THAT(noInput.err, HasSubstr("refusing to trust a new host key without a question"));
  EXPECT_THAT(noInput.err, HasSubstr("dorezuze stacks trust-host-key --fingerprint " + newFP));

  // The old fingerprint matches the recorded key but not the presented one, and it is the
  // presented key that the flag is compared with.
  auto wrong = trust({"--fingerprint", sshx::HostKeyFingerprint(oldKey)});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_THAT(wrong.err, HasSubstr("the machine presents " + newFP + ", not " + sshx::HostKeyFingerprint(oldKey) +
                                   "; nothing was recorded"));
  EXPECT_EQ(recorded(), oldKey);

  // With the right fingerprint the flag stands in for the answer, so --no-input no longer stops
  // the command.
  auto ok = trust({"--fingerprint", newFP, "--no-input"});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_THAT(ok.out, HasSubstr("presents the ssh-ed25519 host key " + newFP + "\n"));
  EXPECT_THAT(ok.out, HasSubstr("Recorded host key " + newFP + " for " + sshd.address() + "\n"));
  EXPECT_EQ(recorded(), newKey);
  EXPECT_EQ(stacks({"stacks", "ssh", "true"}).exitCode, 0);

  // The same flags failed above; now the presented key equals the recorded one, so there is no
  // question left to refuse.
  auto again = trust({"--no-input"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("It is the recorded key; nothing to change."));
}

TEST_F(HostKey, QuestionRecordsOnlyOnYes) {
  // End of input counts as a no, just like a typed n. Both refusals run before the yes, which
  // changes the recorded key.
  for (const std::string input : {"", "n\n"}) {
    auto r = trust({}, input);
    EXPECT_EQ(r.exitCode, 1) << input;
    EXPECT_THAT(r.err, HasSubstr("Trust this key for " + sshd.address() + " from now on? [y/N] "));
    EXPECT_EQ(recorded(), oldKey);
  }
  auto yes = trust({}, "y\n");
  ASSERT_EQ(yes.exitCode, 0) << yes.err;
  EXPECT_EQ(recorded(), newKey);
}

TEST_F(HostKey, InitKeepSaysTheRecordedKeyNoLongerMatches) {
  auto r = stacks({"stacks", "init", "--no-input", "--keep"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, Not(HasSubstr("Ready.")));
  EXPECT_THAT(r.err, HasSubstr("stack machine " + sshd.address() + " no longer presents the host key recorded for it"));
  EXPECT_THAT(r.err, HasSubstr("dorezuze stacks trust-host-key --fingerprint " + newFP));

  // Recording the new key is all that init needs: the same arguments then succeed.
  ASSERT_EQ(trust({"--fingerprint", newFP}).exitCode, 0);
  auto ready = stacks({"stacks", "init", "--no-input", "--keep"});
  EXPECT_EQ(ready.exitCode, 0) << ready.err;
  EXPECT_THAT(ready.out, HasSubstr("Ready."));
}

}  // namespace
}  // namespace dz::testing
