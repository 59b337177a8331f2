// The whole road of a new two-service project: `stacks init` then
// `stacks push`, unattended, with the real podman building locally, the
// real sshd playing the stack machine (its `docker` is podman with a store
// of its own) and the fake platform; then a second push that asks nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/process.hpp"
#include "config/config.hpp"
#include "state/state.hpp"
#include "support/cli_fixture.hpp"
#include "support/sshd_fixture.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs a deployment end to end: the fixture prepares a local engine, an SSH server and a scripted
// platform, and the test drives the command line against all three. The local `docker` script is
// found through PATH and the remote one is installed in the SSH server. They work on separate
// podman stores, so an image found in the remote store shows that the push carried it over. The
// platform's stack answer holds the SSH server's host, port and user, which is how the commands
// learn where to connect. SetUp comes first because the commands read the config and project files
// it writes.
constexpr const char* kCompose =
    "services:\n"
    "  api:\n"
    "    image: app-api:latest\n"
    "  web:\n"
    "    image: app-web:latest\n"
    "    ports:\n"
    "      - \"80:8080\"\n";

// The result is pasted into shell text, hence the single quotes around the paths; a directory name
// must not contain one itself. The vfs driver keeps plain copies of the layers and needs no
// overlay mounts.
std::string storeArgs(const fs::path& dir) {
  return "--root '" + (dir / "root").string() + "' --runroot '" + (dir / "run").string() + "' --storage-driver vfs";
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    // The local engine: `docker` is podman with a private store.
    engine.write("docker",
                 "#!/bin/sh\nBUILDAH_ISOLATION=chroot exec podman " + storeArgs(localStore.path()) + " \"$@\"\n");
    // The script is started as a program, so it needs the execute bit; the leading 0 makes the
    // mode octal.
    fs::permissions(engine / "docker", fs::perms(0755));
    // Tries the engine through the same script and environment the commands will use. A non-zero
    // exit and a failure to start both skip the test, so a machine without a working podman does
    // not report a broken push.
    ProcessSpec probe;
    probe.argv = {(engine / "docker").string(), "info"};
    probe.env = env();
    probe.captureStdout = probe.captureStderr = true;
    try {
      if (auto r = runProcess(probe); r.exitCode != 0) GTEST_SKIP() << "podman cannot run here: " << r.err;
    } catch (const std::exception& e) {
      GTEST_SKIP() << "podman cannot run here: " << e.what();
    }
    sshd.addScript("docker", "#!/bin/sh\nexec podman " + storeArgs(remoteStore.path()) + " \"$@\"\n");

    // The user's key pair is the one the stack machine accepts.
    auto cfg = fx.readConfig();
    // With a pair already in the config, init reuses it, and the test later looks for that
    // message. A fresh pair would not be accepted by the SSH server.
    cfg.SSH.PrivateKeyOpenSSH = sshd.clientKey().PrivateKeyOpenSSH;
    cfg.SSH.PublicKey = sshd.clientKey().PublicKeyAuthz;
    config::Save(fx.env(), cfg);

    // Company 7 and profile 5 must match the ids given to init on its command line.
    fx.fake.withState([](FakeState& s) {
      s.addCompany(7, "Acme");
      s.profiles[7] = json::Array{
          json::Object{{"id", 5}, {"name", "small"}, {"resources", json::Object{{"memory_mb", 1024}, {"vcpu", 1}}}}};
    });
    // A created stack's machine is the test SSH server.
    fx.fake.route("GET", "/api-n/{company}/stacks/{stack}", [this](const FakeRequest& r, FakeState& s) {
      // The lookup happens on each request, so the route can be set up before init has created the
      // stack.
      auto* st = s.findStack(r.id("company"), r.id("stack"));
      if (!st) return FakeResponse::error(404, "not found");
      st->set("ssh", json::Object{{"hostname", sshd.host()}, {"port", sshd.port()}, {"username", sshd.user()}});
      st->set("domains", json::Array{"shop.example"});
      return FakeResponse::json(*st);
    });

    // Building from scratch pulls no base image, so the builds need no registry.
    fx.project().write("api/Dockerfile", "FROM scratch\nCOPY api.txt /api.txt\n");
    fx.project().write("api/api.txt", "api\n");
    fx.project().write("web/Dockerfile", "FROM scratch\nCOPY index.html /index.html\n");
    fx.project().write("web/index.html", "<p>hello</p>\n");
    fx.project().write("docker-compose.talvo.yml", kCompose);
  }

  Environment env() const {
    Environment e = fx.env();
    // The engine directory comes first so that `docker` means the script above; the system
    // directories stay for podman and the shell.
    e.set("PATH", engine.path().string() + ":/usr/sbin:/usr/bin:/sbin:/bin");
    return e;
  }
  CommandResult run(const std::vector<std::string>& args, const std::string& input = "") const {
    CommandSetup setup;
    setup.env = env();
    setup.cwd = fx.project().path();
    setup.clock = fx.clock;
    setup.input = input;
    return runCommand(args, setup);
  }
  std::string remoteImageID(const std::string& name) const {
    // Asks the remote store directly, without SSH. The image name arrives as `$0` instead of being
    // pasted into the script, so the shell does not interpret it. A failed inspect gives an empty
    // string.
    ProcessSpec spec;
    spec.argv = {"sh", "-c",
                 "exec podman " + storeArgs(remoteStore.path()) + " image inspect --format '{{.Id}}' \"$0\"", name};
    spec.env = env();
    spec.captureStdout = spec.captureStderr = true;
    auto r = runProcess(spec);
    return r.exitCode == 0 ? r.out : "";
  }

  // The platform's route reads `sshd`, so `sshd` is declared before `fx` and is destroyed after
  // it.
  SshdFixture sshd;
  CommandFixture fx;
  TempDir engine, localStore, remoteStore;
};

TEST_F(Road, InitThenPushDeploysBothImagesAndTheSecondPushAsksNothing) {
  // The README's unattended example.
  auto init =
      run({"stacks", "init", "--no-input", "--company-id", "7", "--profile-id", "5", "--name", "shop", "--keep"});
  ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
  EXPECT_THAT(init.out, HasSubstr("    [ok] Created stack id=1000 name=\"shop\"\n"));
  EXPECT_THAT(init.out, HasSubstr("    [ok] Reusing existing ed25519 keypair from config\n"));
  EXPECT_THAT(init.out, HasSubstr("[ok] Ready. Run dorezuze stacks push to deploy.\n"));
  auto keys = fx.fake.withState([](FakeState& s) { return s.stackData[1000].sshKeys; });
  ASSERT_EQ(keys.size(), 1u);

  auto push = run({"stacks", "push", "--no-input"});
  ASSERT_EQ(push.exitCode, 0) << push.out << push.err;
  EXPECT_THAT(push.out, HasSubstr("==> Building docker image app-api:latest (api) for linux/amd64\n"));
  EXPECT_THAT(push.out, HasSubstr("==> Building docker image app-web:latest (web) for linux/amd64\n"));
  EXPECT_THAT(push.out, HasSubstr("  https://shop.example\n"));
  for (std::string name : {"app-api:latest", "app-web:latest"}) EXPECT_NE(remoteImageID(name), "") << name;
  auto data = fx.fake.withState([](FakeState& s) { return s.stackData[1000]; });
  EXPECT_EQ(data.compose, kCompose);
  // The optional must hold false; an unset value would not compare equal. Starting the services
  // shows up separately, as the "up" action checked next.
  EXPECT_EQ(data.composeUp, std::optional<bool>(false));
  EXPECT_EQ(data.actions, std::vector<std::string>{"up"});
  // The saved confirmation is what lets the second push go ahead without a question.
  auto st = state::LoadTargetFrom(fx.project().path() / ".talvostate", "");
  EXPECT_FALSE(st->MultiPlanConfirmed.empty());

  // Nothing changed: the plan is remembered and nothing is asked, even
  // without --no-input and with no input at all.
  auto again = run({"stacks", "push"});
  ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_THAT(again.err, HasSubstr("Reusing previously-confirmed multi-image plan (2 images)"));
  data = fx.fake.withState([](FakeState& s) { return s.stackData[1000]; });
  // The actions add up over both pushes, so the second one must have added its own "up".
  EXPECT_EQ(data.actions, (std::vector<std::string>{"up", "up"}));
}

}  // namespace
}  // namespace dz::testing
