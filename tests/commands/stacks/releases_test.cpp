// Releases with a real engine on both ends: podman builds and saves here,
// and the stack machine's `docker` is a real dockerd behind the real sshd. Two pushes, the history, a prune that keeps the release
// images, rollbacks to each release, an unknown ID, and a release whose
// images were let go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/process.hpp"
#include "dockerx/engine.hpp"
#include "commands/stacks/push_fixture.hpp"
#include "support/dockerd_fixture.hpp"

namespace dz::testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Runs pushes, a dry run and rollbacks between a real podman and a real dockerd, and compares the
// image IDs on the stack machine with the release records and the compose file on the platform.
// SetUp skips when either engine cannot run, keeps podman's images in a temporary store through
// these arguments, and puts dockerd in place of the scripted remote docker. The test is one long
// sequence in which each step builds on the releases left by the earlier ones, so inserting or
// moving a push shifts the release numbers expected after it.
std::vector<std::string> storeArgs(const fs::path& dir) {
  return {"--root", (dir / "root").string(), "--runroot", (dir / "run").string(), "--storage-driver", "vfs"};
}

class Releases : public PushTest {
 protected:
  void SetUp() override {
    // The probe uses the same store arguments as the later builds, so a podman that is installed
    // but cannot use such a store also leads to a skip.
    if (runPodman(local.path(), {"info"}).exitCode != 0) GTEST_SKIP() << "podman cannot run here";
    std::string why;
    dockerd = DockerdFixture::shared(&why);
    if (!dockerd) GTEST_SKIP() << "no dockerd here: " << why;
    // The dockerd is shared, so images from earlier use may still be there. The dry run counts the
    // layers already on the stack, which needs a known start.
    dockerd->removeAllImages();
    dockerd->installAsRemoteDocker(sshd);
    dockerx::setEngineArguments(storeArgs(local.path()));
    // A base layer the releases share under the one that changes.
    fx.project().write("base.bin", std::string(2000000, 'b'));
    // The order of the copies matters: base.bin comes first, so a new hello.txt changes only the
    // last layer and the large one below is reused.
    fx.project().write("Dockerfile", "FROM scratch\nCOPY base.bin /base.bin\nCOPY hello.txt /hello.txt\n");
  }
  // GoogleTest calls this after a skipped SetUp too. Without the reset, later tests in the process
  // would keep using a store whose directory is gone.
  void TearDown() override { dockerx::setEngineArguments({}); }

  ProcessResult runPodman(const fs::path& store, std::vector<std::string> args) const {
    ProcessSpec spec;
    spec.argv = {"podman"};
    for (auto& a : storeArgs(store)) spec.argv.push_back(a);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = Environment::fromProcess();
    spec.captureStdout = true;
    spec.captureStderr = true;
    try {
      return runProcess(spec);
    } catch (const std::exception& e) {
      // A podman that cannot be started becomes exit code 127, as a shell reports a missing
      // command, so SetUp skips instead of failing on an exception.
      return ProcessResult{127, "", e.what()};
    }
  }
  // The ID the machine's engine has for a name or ID, "" when it has none.
  std::string onMachine(const std::string& ref) const {
    ProcessResult r = dockerd->docker({"image", "inspect", "--format", "{{.Id}}", ref});
    return r.exitCode == 0 ? trimSpace(r.out) : "";
  }

  Environment realEngine() const {
    Environment e = fx.env();
    // The directory of the recording engine is left out, so its docker script cannot answer in
    // place of a real engine.
    e.set("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
    e.set("BUILDAH_ISOLATION", "chroot");
    return e;
  }
  CommandResult run(const std::vector<std::string>& args, const std::string& input = "") const {
    return stacks(args, input, realEngine());
  }
  // The version goes into both files: hello.txt changes the image ID, and the comment in the
  // compose file shows which version the platform holds. For v2 that comment reads # v2.
  CommandResult pushVersion(const std::string& v, std::vector<std::string> flags = {}) {
    fx.project().write("hello.txt", v + "\n");
    fx.project().write("docker-compose.talvo.yml", "# " + v + "\nservices:\n  app:\n    image: app:latest\n");
    std::vector<std::string> args{"stacks", "push", "--no-input"};
    args.insert(args.end(), flags.begin(), flags.end());
    return run(args);
  }
  std::string platformCompose() {
    return fx.fake.withState([](FakeState& s) { return s.stackData[42].compose; });
  }
  json::Array records() {
    auto r = run({"stacks", "releases", "--json"});
    // ASSERT_EQ does not compile in a function that returns a value, hence EXPECT_EQ.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return json::parse(r.out).asArray();
  }

  TempDir local;
  DockerdFixture* dockerd = nullptr;
};

TEST_F(Releases, TwoPushesRollBackToEachAndPrunedImagesAreRefused) {
  auto first = pushVersion("v1");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string v1 = onMachine("app:latest");
  ASSERT_FALSE(v1.empty());

  // The repository is created only after the first push, so release 1 has no commit to record. The
  // second push then rewrites the committed files, which gives release 2 a hash ending in -dirty.
  ProcessSpec git;
  git.env = Environment::fromProcess();
  git.cwd = fx.project().path();
  for (auto args : std::vector<std::vector<std::string>>{
           {"init", "-q"}, {"add", "-A"}, {"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-qm", "v1"}}) {
    git.argv = {"git"};
    git.argv.insert(git.argv.end(), args.begin(), args.end());
    ASSERT_EQ(runProcess(git).exitCode, 0);
  }
  auto second = pushVersion("v2");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("[ok] Release 2 recorded"));
  const std::string v2 = onMachine("app:latest");
  ASSERT_NE(v2, v1);
  // v1 lost its compose name to v2 and the push pruned; its release tag kept it.
  EXPECT_EQ(onMachine(v1), v1);

  // A dry run of a changed image and compose file on a (now) sleepy stack:
  // it builds, reports, and changes nothing on the platform or the machine.
  setStack("sleepy", true);
  fx.fake.clearRequests();
  fx.project().write("hello.txt", "v3\n");
  fx.project().write("docker-compose.talvo.yml", "# v3\nservices:\n  app:\n    image: app:latest\n");
  auto dry = run({"stacks", "push", "--no-input", "--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("Maintenance lease: would be taken (the stack is sleepy)"));
  // The image has two layers, and only the one with hello.txt is new. The other holds the 2000000
  // bytes of base.bin, and 2000000 / 1048576 is about 1.9 MiB.
  EXPECT_THAT(dry.out, ::testing::ContainsRegex(
                           R"(: 2 layers, 1 to send \([0-9.]+ KiB\), 1 already on the stack \(1\.9 MiB\))"));
  EXPECT_THAT(dry.out, HasSubstr("changed since release 2:\n--- release 2\n+++ docker-compose.talvo.yml\n"
                                 "@@ -1,4 +1,4 @@\n-# v2\n+# v3\n"));
  EXPECT_THAT(dry.out, HasSubstr("Dry run: nothing was sent, uploaded or brought up.\n"));
  // Reading is all the dry run may do on the platform; a lease, an upload or an up would show here
  // as another method.
  for (const auto& r : fx.fake.requests()) EXPECT_EQ(r.method, "GET") << r.path;
  EXPECT_EQ(onMachine("app:latest"), v2);
  setStack("sleepy", false);

  json::Array recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].find("id")->asNumber().text(), "1");
  EXPECT_EQ(recs[0].find("commit")->asString(), "");
  EXPECT_THAT(recs[1].find("commit")->asString(), ::testing::MatchesRegex("[0-9a-f]{7,}-dirty"));
  EXPECT_THAT(recs[1].find("compose")->asString(), HasSubstr("# v2"));
  EXPECT_THAT(recs[0].find("images")->find("app:latest")->asString(), HasSubstr(v1));

  auto table = run({"stacks", "releases"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_THAT(table.out, ::testing::StartsWith("ID   TIME"));
  EXPECT_THAT(table.out, HasSubstr("\n2 *  "));
  // The table shows the first 12 digits of the ID after its sha256: prefix.
  EXPECT_THAT(table.out, HasSubstr("app:latest@" + v1.substr(v1.find(':') + 1, 12)));

  auto unknown = run({"stacks", "rollback", "--to", "7", "--force"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_THAT(unknown.err, HasSubstr("no release 7 on the stack machine (there are: 1, 2)"));
  // No --force and no input: the confirmation meets the end of input, which counts as a refusal.
  // The check below shows that the image on the machine did not change.
  auto unasked = run({"stacks", "rollback"});
  EXPECT_EQ(unasked.exitCode, 1);
  EXPECT_THAT(unasked.err, HasSubstr("rollback not confirmed: standard input ended"));
  EXPECT_EQ(onMachine("app:latest"), v2);

  // Without --to the rollback goes to the release before the current one, here from 2 to 1. It is
  // recorded as a release of its own, number 3, and the next rollback as number 4.
  auto back = run({"stacks", "rollback"}, "y\n");
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(onMachine("app:latest"), v1);
  EXPECT_THAT(platformCompose(), HasSubstr("# v1"));
  EXPECT_THAT(back.out, HasSubstr("[ok] Release 3 recorded"));
  auto forward = run({"stacks", "rollback", "--to", "2", "--force"});
  ASSERT_EQ(forward.exitCode, 0) << forward.err;
  EXPECT_EQ(onMachine("app:latest"), v2);
  EXPECT_THAT(platformCompose(), HasSubstr("# v2"));
  recs = records();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[2].find("rollback_of")->asNumber().text(), "1");
  EXPECT_EQ(recs[3].find("rollback_of")->asNumber().text(), "2");
  EXPECT_EQ(recs[3].find("commit")->asString(), recs[1].find("commit")->asString());  // release 2's code

  // Keeping one release lets the others' images go with the prune.
  auto third = pushVersion("v3", {"--keep-releases", "1"});
  ASSERT_EQ(third.exitCode, 0) << third.err;
  // Release 5 is the only one kept, so the older release tags are dropped and the prune can remove
  // v1, which no other name holds.
  EXPECT_EQ(onMachine(v1), "");
  auto gone = run({"stacks", "rollback", "--to", "1", "--force"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_THAT(gone.err, HasSubstr("the images of release 1 are no longer on the stack machine (app:latest); nothing "
                                  "was changed"));
  EXPECT_THAT(platformCompose(), HasSubstr("# v3"));
  // Two pushes, two rollbacks and the third push make five; the refused rollbacks left no record.
  EXPECT_EQ(records().size(), 5u);

  // 51 is the first value above the limit. This comes last because pushVersion rewrites the
  // project files before the flag is refused.
  EXPECT_THAT(pushVersion("v4", {"--keep-releases", "51"}).err, HasSubstr("--keep-releases must be between 1 and 50"));
}

}  // namespace
}  // namespace dz::testing
