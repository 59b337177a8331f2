/*
 * Takes the SSH key helpers through their whole path: a key pair is created in the configuration,
 * written out as a private key file and installed on a stack or an app through the API, while host
 * keys are remembered by address and port. The fixture supplies the fake platform, the home
 * directory and the environment that the context hands to the helpers. ensureConfigSSHKey has to
 * run before materializeConfigSSHKey, which returns an empty path when the configuration holds no
 * key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/process.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/ssh_identity.hpp"
#include "support/cli_fixture.hpp"

namespace dz::testing {
namespace {

class SSHIdentity : public ::testing::Test {
 protected:
  SSHIdentity() {
    ctx.env = fx.env();
    ctx.err = &err;
    fx.fake.withState([](FakeState& s) {
      s.addCompany(1, "One");
      s.addStack(1, json::Object{{"id", 10}, {"name", "web"}});
      s.addApp(1, json::Object{{"id", 20}, {"name", "app"}});
      // The stored keys carry stray blanks, a newline and an empty entry, so the install test
      // passes only if keys are trimmed before they are compared or sent back.
      s.stackData[10].sshKeys = {"  ssh-ed25519 AAAA dorezuze \n"};
      s.appSSHKeys[{1, 20}] = {"ssh-rsa BBBB a", "", " ssh-ed25519 CCCC b "};
    });
  }
  CommandFixture fx;
  std::ostringstream err;
  Context ctx;
};

TEST_F(SSHIdentity, GeneratesOnceStoresAndMaterialisesAUsableKey) {
  auto cfg = fx.readConfig();
  EXPECT_TRUE(commands::ensureConfigSSHKey(ctx, cfg));
  // The result tells whether a new pair was made; with a complete pair in place the second call
  // keeps it and returns false.
  EXPECT_FALSE(commands::ensureConfigSSHKey(ctx, cfg));
  auto stored = fx.readConfig();
  EXPECT_EQ(stored.SSH.PublicKey, cfg.SSH.PublicKey);
  EXPECT_TRUE(stored.SSH.PublicKey.ends_with(" dorezuze\n"));

  std::string path = commands::materializeConfigSSHKey(ctx, cfg);
  EXPECT_EQ(path, (fx.home() / "xdg" / "talvo" / "ssh" / "id_ed25519").string());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // ssh-keygen -y derives the public key from a private key file, which proves that OpenSSH can
  // read the file and that it matches the stored public half.
  ProcessSpec spec;
  spec.argv = {"ssh-keygen", "-y", "-f", path};
  spec.env = fx.env();
  spec.captureStdout = true;
  spec.captureStderr = true;
  auto derived = runProcess(spec);
  ASSERT_EQ(derived.exitCode, 0) << derived.err;
  // "ssh-ed25519 " takes 12 characters and the base64 key data 68, so the first 80 cover the type
  // and the key but leave out the trailing comment.
  EXPECT_EQ(derived.out.substr(0, 80), cfg.SSH.PublicKey.substr(0, 80));
}

// With the configuration file elsewhere, the key's directories are made
// here for the first time, private whatever the umask.
TEST_F(SSHIdentity, KeyDirectoriesArePrivateUnderAnOpenUmask) {
  auto cfg = fx.readConfig();
  ASSERT_TRUE(commands::ensureConfigSSHKey(ctx, cfg));
  Context elsewhere = ctx;
  elsewhere.env.set("TALVO_CONFIG", (fx.home() / "elsewhere" / "config.json").string());
  elsewhere.env.set("XDG_CONFIG_HOME", (fx.home() / "fresh").string());
  // The umask belongs to the whole process, so the old value is kept and put back right after the
  // call. With a umask of 0, a directory made with default permissions would show up as more open
  // than 0700.
  const mode_t before = ::umask(0);
  std::string path = commands::materializeConfigSSHKey(elsewhere, cfg);
  ::umask(before);
  for (const auto& dir : {fx.home() / "fresh", fx.home() / "fresh" / "talvo", fx.home() / "fresh" / "talvo" / "ssh"}) {
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_EQ(path, (fx.home() / "fresh" / "talvo" / "ssh" / "id_ed25519").string());
}

TEST_F(SSHIdentity, HalfAPairIsReplaced) {
  auto cfg = fx.readConfig();
  cfg.SSH.PublicKey = "ssh-ed25519 stale";
  config::Save(fx.env(), cfg);
  EXPECT_TRUE(commands::ensureConfigSSHKey(ctx, cfg));
  EXPECT_NE(cfg.SSH.PublicKey, "ssh-ed25519 stale");
  EXPECT_EQ(commands::materializeConfigSSHKey(ctx, config::Config{}), "");
}

TEST_F(SSHIdentity, InstallsKeysOnlyWhenMissing) {
  auto client = commands::loadConfigAndClient(ctx).client;
  // Equal to the seeded key once that one is trimmed, so nothing is posted.
  commands::installStackSSHKey(client, 1, 10, "ssh-ed25519 AAAA dorezuze");
  EXPECT_TRUE(fx.fake.requests("POST", "/api-n/1/stacks/10/ssh-keys").empty());
  commands::installStackSSHKey(client, 1, 10, " ssh-ed25519 NEW dorezuze\n");
  ASSERT_EQ(fx.fake.requests("POST", "/api-n/1/stacks/10/ssh-keys").size(), 1u);

  // The PUT carries the complete list, so the keys already there must be sent along or they would
  // be lost. The empty entry drops out on the way.
  commands::installAppSSHKey(client, 1, 20, "ssh-ed25519 NEW dorezuze\n");
  auto put = fx.fake.requests("PUT", "/api-n/1/apps/20/ssh-keys");
  ASSERT_EQ(put.size(), 1u);
  auto keys = fx.fake.withState([](FakeState& s) { return s.appSSHKeys[{1, 20}]; });
  EXPECT_EQ(keys, (std::vector<std::string>{"ssh-rsa BBBB a", "ssh-ed25519 CCCC b", "ssh-ed25519 NEW dorezuze"}));
}

TEST_F(SSHIdentity, KnownHostKeys) {
  EXPECT_EQ(commands::knownHostKeyName("10.0.0.1", 22), "10.0.0.1:22");
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  EXPECT_EQ(commands::knownHostKeyName("fe80::1", 2222), "[fe80::1]:2222");
  auto cfg = fx.readConfig();
  EXPECT_EQ(commands::knownHostKey(cfg, "h", 22), "");
  // The call returns a function that takes the host key. Running it changes both the configuration
  // in memory and the saved one, as the next two checks show.
  commands::updateKnownHostKey(ctx, cfg, "h", 22)("ssh-ed25519 KEY \n");
  EXPECT_EQ(commands::knownHostKey(cfg, "h", 22), "ssh-ed25519 KEY");
  EXPECT_EQ(commands::knownHostKey(fx.readConfig(), "h", 22), "ssh-ed25519 KEY");
}

}  // namespace
}  // namespace dz::testing
