// Host-key fingerprints as OpenSSH shows them, the key a server presents
// before any login, and the mismatch error that names both fingerprints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.hpp"
#include "base/strings.hpp"
#include "sshx/client.hpp"
#include "sshx/fingerprint.hpp"
#include "support/fake_clock.hpp"
#include "support/silent_listener.hpp"
#include "support/sshd_fixture.hpp"

namespace dz::sshx {
namespace {

using dz::testing::SshdFixture;
using ::testing::HasSubstr;

TEST(HostKeyFingerprint, AgreesWithSshKeygenAndReadsPastedForms) {
  SshdFixture sshd;
  ProcessSpec spec;
  spec.argv = {"ssh-keygen", "-l", "-E", "sha256", "-f", (sshd.dir() / "host_ed25519.pub").string()};
  spec.env = Environment::fromProcess();
  spec.captureStdout = true;
  ProcessResult r = runProcess(spec);
  ASSERT_EQ(r.exitCode, 0);
  const std::string fp = HostKeyFingerprint(sshd.hostKey() + " comment\n");
  EXPECT_EQ(split(r.out, ' ').at(1), fp);

  EXPECT_TRUE(SameFingerprint(fp, fp));
  EXPECT_TRUE(SameFingerprint(" " + fp.substr(7) + "=\n", fp));  // no prefix, padded
  EXPECT_FALSE(SameFingerprint("", fp));
  EXPECT_FALSE(SameFingerprint("SHA256:", "SHA256:"));
  EXPECT_FALSE(SameFingerprint(fp.substr(0, fp.size() - 1), fp));
  EXPECT_THROW(HostKeyFingerprint("ssh-ed25519"), Error);
  EXPECT_THROW(HostKeyFingerprint("ssh-ed25519 !!!"), Error);
}

TEST(HostKeyFingerprint, PresentedKeyNeedsNoLoginAndAMismatchNamesBothFingerprints) {
  SshdFixture sshd;
  EXPECT_EQ(PresentedHostKey(sshd.host(), sshd.port()), sshd.hostKey());

  const std::string old = sshd.hostKey();
  const std::string fresh = sshd.replaceHostKey();
  try {
    Dial(sshd.host(), sshd.user(), sshd.port(), sshd.clientKey().PrivateKeyOpenSSH, old, false);
    FAIL() << "dial with the old key succeeded";
  } catch (const Error& e) {
    const auto* m = findInChain<HostKeyMismatch>(std::current_exception());
    ASSERT_NE(m, nullptr) << e.what();
    EXPECT_EQ(m->presentedKey(), fresh);
    EXPECT_EQ(m->presentedFingerprint(), HostKeyFingerprint(fresh));
    EXPECT_THAT(e.what(), HasSubstr("handshake failed: host key mismatch for " + sshd.address()));
    EXPECT_THAT(e.what(), HasSubstr("(use --insecure-skip-host-key to override)\n  presented key: " +
                                    HostKeyFingerprint(fresh) + "\n  recorded key:  " + HostKeyFingerprint(old)));
  }
}

}  // namespace
}  // namespace dz::sshx

namespace dz::sshx {
namespace {

int portOf(const dz::testing::SilentListener& l) { return std::stoi(l.baseURL().substr(l.baseURL().rfind(':') + 1)); }

TEST(AnswersSSH, BannerRefusalAndSilenceOnTheTestClock) {
  SshdFixture sshd;
  dz::testing::FakeClock clock;
  std::string why;
  EXPECT_TRUE(AnswersSSH(sshd.host(), sshd.port(), clock, std::chrono::seconds(5), &why)) << why;

  // A short limit: each step also waits 50 ms for real.
  dz::testing::SilentListener silent;
  EXPECT_FALSE(AnswersSSH("127.0.0.1", portOf(silent), clock, std::chrono::milliseconds(200), &why));
  EXPECT_EQ(why, "no SSH banner within 200ms");
  EXPECT_GE(clock.elapsed(), std::chrono::milliseconds(200));

  const int port = sshd.port();
  sshd.stop();
  EXPECT_FALSE(AnswersSSH("127.0.0.1", port, clock, std::chrono::seconds(5), &why));
  EXPECT_EQ(why, "connection refused");
}

}  // namespace
}  // namespace dz::sshx
