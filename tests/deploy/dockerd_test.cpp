// The stack machine's engine as a real dockerd (classic store) behind the
// real SSH server, fed by a locally built podman image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "commands/common/ssh_identity.hpp"
#include "deploy/image_transfer.hpp"
#include "dockerx/engine.hpp"
#include "support/dockerd_fixture.hpp"
#include "support/transfer_support.hpp"

namespace dz::testing {
namespace {

using ::testing::HasSubstr;

TEST(Dockerd, PodmanImageArrivesOnTheStackEngineWithItsIDUnderEveryAlias) {
  std::string why;
  DockerdFixture* engine = DockerdFixture::shared(&why);
  if (!engine) GTEST_SKIP() << why;
  LocalPodman local;
  if (std::string reason = local.unavailable(); !reason.empty()) GTEST_SKIP() << reason;
  engine->removeAllImages();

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
  dockerx::setEngineArguments({});
}

}  // namespace
}  // namespace dz::testing
