// End to end with the real engine: podman (private store, vfs storage,
// chroot isolation, FROM scratch images) builds and saves locally, and the
// stream goes through the real SSH server into a remote `docker` that is
// podman with a store of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/error.hpp"
#include "base/process.hpp"
#include "commands/common/ssh_identity.hpp"
#include "deploy/image_transfer.hpp"
#include "dockerx/engine.hpp"
#include "support/transfer_support.hpp"

namespace dz::dockerx {
namespace {

namespace fs = std::filesystem;
using dz::testing::TempDir;
using ::testing::HasSubstr;

std::vector<std::string> storeArgs(const fs::path& dir) {
  return {"--root", (dir / "root").string(), "--runroot", (dir / "run").string(), "--storage-driver", "vfs"};
}

class PodmanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.out = &out;
    ctx.err = &err;
    ctx.env = Environment::fromProcess();
    ctx.env.set("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");  // podman, and no docker
    ctx.env.set("BUILDAH_ISOLATION", "chroot");
    ctx.cwd = work.path();
    setEngineArguments(storeArgs(local.path()));
    selectEngine("docker");
    try {
      ProcessResult r = podman(local.path(), {"info"});
      if (r.exitCode != 0) GTEST_SKIP() << "podman cannot run here: " << r.err;
    } catch (const std::exception& e) {
      GTEST_SKIP() << "podman cannot run here: " << e.what();
    }
  }
  void TearDown() override { setEngineArguments({}); }

  // podman with the given store, run to completion; stdout returned.
  ProcessResult podman(const fs::path& store, std::vector<std::string> args) const {
    ProcessSpec spec;
    spec.argv = {"podman"};
    spec.env = ctx.env;
    spec.captureStdout = true;
    spec.captureStderr = true;
    for (auto& a : storeArgs(store)) spec.argv.push_back(a);
    for (auto& a : args) spec.argv.push_back(a);
    return runProcess(spec);
  }

  fs::path writeContext(const std::string& dockerfileName) const {
    work.write("app/hello.txt", "hello from the image\n");
    work.write("app/" + dockerfileName, "FROM scratch\nCOPY hello.txt /hello.txt\n");
    return work / "app";
  }

  TempDir local, work;
  std::ostringstream out, err;
  Context ctx;
};

TEST_F(PodmanTest, EnsureRuntimeTakesPodmanWhenDockerIsMissingOrSilent) {
  EnsureRuntime(ctx);
  EXPECT_EQ(selectedEngine(), "podman");

  // A docker that does not answer `info` is passed over too.
  selectEngine("docker");
  work.write("bin/docker", "#!/bin/sh\nexit 1\n");
  fs::permissions(work / "bin/docker", fs::perms(0755));
  ctx.env.set("PATH", (work / "bin").string() + ":/usr/sbin:/usr/bin:/sbin:/bin");
  EnsureRuntime(ctx);
  EXPECT_EQ(selectedEngine(), "podman");

  // Neither: the selection stays as it was.
  selectEngine("docker");
  ctx.env.set("PATH", (work / "bin").string());
  try {
    EnsureRuntime(ctx);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "no container runtime available");
  }
  EXPECT_EQ(selectedEngine(), "docker");
}

TEST_F(PodmanTest, BuildReportsTheEnginesFailure) {
  EnsureRuntime(ctx);
  work.write("bad/Dockerfile", "FROM scratch\nCOPY missing.txt /missing.txt\n");
  try {
    Build(ctx, work / "bad", "bad:1", "");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("exit status "));
  }
  EXPECT_THAT(err.str(), HasSubstr("missing.txt"));
}

TEST_F(PodmanTest, BuiltImageArrivesOnTheRemoteEngineUnderEveryAlias) {
  EnsureRuntime(ctx);
  ASSERT_EQ(selectedEngine(), "podman");
  Build(ctx, writeContext("Containerfile.web"), "app:latest", "Containerfile.web");
  const std::string localID = podman(local.path(), {"image", "inspect", "--format", "{{.Id}}", "app:latest"}).out;
  ASSERT_FALSE(localID.empty()) << err.str();

  dz::testing::SshdFixture server;
  TempDir remote;
  std::string wrapper = "#!/bin/sh\nexec podman";
  for (auto& a : storeArgs(remote.path())) wrapper += " '" + a + "'";
  server.addScript("docker", wrapper + " \"$@\"\n");

  dz::testing::LocalEngine unused;
  dz::testing::TransferContext t(server, unused, 0);
  t.ctx.env = ctx.env;
  t.ctx.env.set("TALVO_CONFIG", (t.home / "talvo.json").string());
  setEngineArguments(storeArgs(local.path()));
  selectEngine("podman");
  deploy::exportImage(t.ctx, commands::stackSshTarget(t.ctx, t.cfg, server.host(), server.port(), server.user(), false),
                      "app:latest");
  EXPECT_THAT(t.out.str(), HasSubstr("Loaded image: localhost/app:latest"));

  for (std::string name : {"app:latest", "localhost/app:latest"}) {
    ProcessResult r = podman(remote.path(), {"image", "inspect", "--format", "{{.Id}}", name});
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, localID) << name;
  }
}

}  // namespace
}  // namespace dz::dockerx
