// The stack machine's engine as a real dockerd (classic store) behind the
// real SSH server, fed by a locally built podman image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "commands/common/ssh_identity.hpp"
#include "deploy/image_transfer.hpp"
#include "dockerx/engine.hpp"
#include "support/dockerd_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_support.hpp"

namespace dz::testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The shared daemon emptied, and podman with a private store.
class Dockerd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    engine = DockerdFixture::shared(&why);
    if (!engine) GTEST_SKIP() << why;
    if (std::string reason = local.unavailable(); !reason.empty()) GTEST_SKIP() << reason;
    engine->removeAllImages();
  }
  void TearDown() override {
    dockerx::setEngineArguments({});
    dockerx::selectEngine("docker");
  }
  DockerdFixture* engine = nullptr;
  LocalPodman local;
};

TEST_F(Dockerd, PodmanImageArrivesOnTheStackEngineWithItsIDUnderEveryAlias) {
  SshdFixture server;
  engine->installAsRemoteDocker(server);
  LocalEngine unused;
  TransferContext t(server, unused, 0);
  t.ctx.env = LocalPodman::env();
  t.ctx.env.set("TALVO_CONFIG", (t.home / "talvo.json").string());
  t.home.write("app/hello.txt", "hello from the image\n");
  t.home.write("app/Dockerfile", "FROM scratch\nCOPY hello.txt /hello.txt\n");
  local.select();
  dockerx::Build(t.ctx, t.home / "app", "app:latest", "");
  const std::string id = trimSpace(local.run({"image", "inspect", "--format", "{{.Id}}", "app:latest"}).out);

  deploy::exportImage(t.ctx, commands::stackSshTarget(t.ctx, t.cfg, server.host(), server.port(), server.user(), false),
                      "app:latest");
  EXPECT_THAT(t.out.str(), HasSubstr("Loaded image: localhost/app:latest"));
  for (std::string name : {"app:latest", "localhost/app:latest"}) {
    ProcessResult r = engine->docker({"image", "inspect", "--format", "{{.Id}}", name});
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    EXPECT_EQ(trimSpace(r.out), "sha256:" + id) << name;
  }
}

// Each engine's own history of one image: two layers with a step between
// them that made none, sized base first.
TEST_F(Dockerd, BothEnginesSizeEachLayerFromTheHistory) {
  TempDir app;
  app.write("big.bin", std::string(200000, 'x'));
  app.write("small.txt", "small\n");
  app.write("Dockerfile", "FROM scratch\nCOPY big.bin /big.bin\nENV MODE=test\nCOPY small.txt /small.txt\n");
  Context ctx;
  std::ostringstream out;
  ctx.out = ctx.err = &out;
  ctx.env = LocalPodman::env();
  local.select();
  dockerx::Build(ctx, app.path(), "sized:1", "");
  ASSERT_EQ(dockerx::InspectImage(ctx, "sized:1").diffIDs.size(), 2u);
  const fs::path archive = app / "sized.tar";
  ASSERT_EQ(local.run({"save", "-o", archive.string(), "sized:1"}).exitCode, 0);
  ProcessResult loaded = engine->docker({"load", "-i", archive.string()});
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err;

  auto sizedBy = [&](std::vector<std::string> argv, const std::string& ref) {
    dockerx::selectEngine(argv.front());
    dockerx::setEngineArguments({argv.begin() + 1, argv.end()});
    auto sizes = dockerx::LayerSizes(ctx, ref, 2);
    EXPECT_TRUE(sizes) << argv.front();
    if (sizes) {
      EXPECT_GE(sizes->at(0), 200000u) << argv.front();
      EXPECT_LT(sizes->at(1), 200000u) << argv.front();
    }
    // Three layers cannot be read out of two.
    EXPECT_FALSE(dockerx::LayerSizes(ctx, ref, 3)) << argv.front();
  };
  std::vector<std::string> podman{"podman"};
  for (auto& a : local.storeArgs()) podman.push_back(a);
  sizedBy(podman, "sized:1");
  sizedBy(engine->dockerArgv(), "localhost/sized:1");
}

}  // namespace
}  // namespace dz::testing
