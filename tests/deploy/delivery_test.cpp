// Layer-aware delivery against real engines: podman builds locally, and
// the stack machine's engine behind the real SSH server is a real dockerd
// (classic store) or podman with a store of its own. The remote `docker` is
// a wrapper that keeps each load's stream (to count what was sent) and can
// misbehave on request: forget layers it reports, refuse the first load,
// lie about the image ID, or drop the connection during the first load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "commands/common/ssh_identity.hpp"
#include "deploy/image_transfer.hpp"
#include "dockerx/engine.hpp"
#include "sshx/quote.hpp"
#include "support/dockerd_fixture.hpp"
#include "support/transfer_support.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

enum class Remote { Dockerd, Podman };

std::string remoteName(const ::testing::TestParamInfo<Remote>& info) {
  return info.param == Remote::Dockerd ? "Dockerd" : "Podman";
}

// 1 MiB that does not compress: a layer that shows whether it was sent.
std::string incompressible(unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(1 << 20, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

class DeliveryTest : public ::testing::TestWithParam<Remote> {
 protected:
  void SetUp() override {
    if (std::string reason = local.unavailable(); !reason.empty()) GTEST_SKIP() << reason;
    std::string realDocker;
    if (GetParam() == Remote::Dockerd) {
      std::string why;
      engine = DockerdFixture::shared(&why);
      if (!engine) GTEST_SKIP() << why;
      engine->removeAllImages();
      realDocker = sshx::shellJoin(engine->dockerArgv());
    } else {
      realDocker = sshx::shellJoin(remoteStore.storeArgs());
      realDocker = "podman " + realDocker;
    }
    installWrapper(realDocker);
    t = std::make_unique<TransferContext>(server, unused, 0);
    t->ctx.env = LocalPodman::env();
    t->ctx.env.set("TALVO_CONFIG", (t->home / "talvo.json").string());
    local.select();
    t->home.write("ctx/base.bin", incompressible(1));
  }
  void TearDown() override { dockerx::setEngineArguments({}); }

  void installWrapper(const std::string& realDocker) {
    const std::string d = state.path().string();
    server.addScript("docker", R"SH(#!/bin/sh
dir=')SH" + d + R"SH('
real() { )SH" + realDocker +
                                   R"SH( "$@"; }
mode=$(cat "$dir/mode" 2>/dev/null)
case "$1" in
load)
  n=$(( $(cat "$dir/loads" 2>/dev/null || echo 0) + 1 )); echo "$n" >"$dir/loads"
  if [ "$n" = 1 ] && [ "$mode" = refuse ]; then
    cat >/dev/null; echo "Error: archive refused" >&2; exit 1
  fi
  if [ "$n" = 1 ] && [ "$mode" = drop ]; then
    head -c 1000 >/dev/null
    p=$$
    while [ "$p" -gt 1 ]; do
      if [ "$(cat /proc/$p/comm)" = sshd ]; then kill -9 "$p"; break; fi
      p=$(sed 's/.*) //' /proc/$p/stat | cut -d' ' -f2)
    done
    exit 1
  fi
  tee "$dir/stream$n" | real load ;;
image)
  case "$mode:$*" in
  lie-id:*.Id*) echo "sha256:$(printf '%064d' 0) []" ;;
  "lost:image ls"*) real "$@"; echo "sha256:lost" ;;
  lost:*layers:*) real "$@"; echo "layers: [\"$(cat "$dir/lost")\"]" ;;
  *) real "$@" ;;
  esac ;;
*) real "$@" ;;
esac
)SH");
  }

  void setMode(const std::string& mode) const { std::ofstream(state / "mode") << mode; }

  // Builds `tag` from the shared base layer and one small file of its own.
  dockerx::ImageInfo build(const std::string& tag, const std::string& own) {
    t->home.write("ctx/own.txt", own);
    t->home.write("ctx/Dockerfile", "FROM scratch\nCOPY base.bin /base.bin\nCOPY own.txt /own.txt\n");
    dockerx::Build(t->ctx, t->home / "ctx", tag, "");
    return dockerx::InspectImage(t->ctx, tag);
  }

  void push(const std::string& tag) {
    t->out.str("");
    deploy::exportImage(
        t->ctx, commands::stackSshTarget(t->ctx, t->cfg, server.host(), server.port(), server.user(), false), tag);
  }

  // The bytes the last load received.
  uint64_t lastStreamSize() const {
    const std::string n = trimSpace(state.read("loads"));
    return fs::file_size(state / ("stream" + n));
  }

  std::string remoteID(const std::string& name) const {
    ProcessResult r = GetParam() == Remote::Dockerd ? engine->docker({"image", "inspect", "--format", "{{.Id}}", name})
                                                    : podmanRemote({"image", "inspect", "--format", "{{.Id}}", name});
    return r.exitCode == 0 ? dockerx::withDigestAlgorithm(trimSpace(r.out)) : "(missing: " + r.err + ")";
  }

  ProcessResult podmanRemote(const std::vector<std::string>& args) const { return remoteStore.run(args); }

  LocalPodman local, remoteStore;  // remoteStore: the podman-backed stack
  DockerdFixture* engine = nullptr;
  SshdFixture server;
  TempDir state;
  LocalEngine unused;
  std::unique_ptr<TransferContext> t;
};

TEST_P(DeliveryTest, LayersOnTheStackAreNotSentAgain) {
  const auto first = build("app:1", "one\n");
  push("app:1");
  EXPECT_THAT(t->out.str(), HasSubstr("(0 of 2 layers already on the stack)"));
  EXPECT_GT(lastStreamSize(), 1u << 20);
  EXPECT_EQ(remoteID("app:1"), first.id);

  // A one-file change: only the top layer goes.
  const auto second = build("app:1", "two\n");
  ASSERT_EQ(second.diffIDs[0], first.diffIDs[0]);
  push("app:1");
  EXPECT_THAT(t->out.str(), HasSubstr("(1 of 2 layers already on the stack)"));
  EXPECT_THAT(t->out.str(), Not(HasSubstr("sending the whole image")));
  EXPECT_LT(lastStreamSize(), 64u * 1024);
  EXPECT_EQ(remoteID("app:1"), second.id);
  EXPECT_EQ(remoteID("localhost/app:1"), second.id);

  // Another image of the same push shares the base the first one sent.
  const auto worker = build("worker:1", "worker\n");
  push("worker:1");
  EXPECT_THAT(t->out.str(), HasSubstr("(1 of 2 layers already on the stack)"));
  EXPECT_LT(lastStreamSize(), 64u * 1024);
  EXPECT_EQ(remoteID("worker:1"), worker.id);

  // Unchanged, and its name taken off the stack (the image is still
  // there under another): nothing is sent, the image there is named again.
  const std::string loads = trimSpace(state.read("loads"));
  auto onStack = [&](const std::vector<std::string>& args) {
    return (GetParam() == Remote::Dockerd ? engine->docker(args) : podmanRemote(args)).exitCode;
  };
  ASSERT_EQ(onStack({"tag", "worker:1", "kept:1"}), 0);
  ASSERT_EQ(onStack({"rmi", "worker:1"}), 0);
  if (GetParam() == Remote::Dockerd) {
    ASSERT_EQ(onStack({"rmi", "localhost/worker:1"}), 0);
  }
  push("worker:1");
  EXPECT_THAT(t->out.str(), HasSubstr("Sent worker:1: 0 B of"));
  EXPECT_THAT(t->out.str(), HasSubstr("(2 of 2 layers already on the stack)"));
  EXPECT_EQ(trimSpace(state.read("loads")), loads) << "no load started";
  EXPECT_EQ(remoteID("worker:1"), worker.id);
  EXPECT_EQ(zombieChildren(), 0);
}

TEST_P(DeliveryTest, AFailedPartialLoadSendsTheWholeImageOnce) {
  // "lost": the engine reports a base layer it no longer has, so the
  // partial archive lacks it. "refuse" and "drop" fail the first (whole,
  // compressed) load.
  const auto base = build("base:1", "base\n");
  for (std::string mode : {"lost", "refuse", "drop"}) {
    SCOPED_TRACE(mode);
    if (GetParam() == Remote::Dockerd)
      engine->removeAllImages();
    else
      podmanRemote({"rmi", "-a", "-f"});
    fs::remove(state / "loads");
    std::ofstream(state / "lost") << base.diffIDs[0];
    setMode(mode);
    const auto image = build("app:" + mode, mode + "\n");
    push("app:" + mode);
    const std::string out = t->out.str();
    EXPECT_EQ(count(out, "sending the whole image"), 1u) << out;
    EXPECT_THAT(out, HasSubstr("(0 of 2 layers already on the stack)"));
    EXPECT_EQ(remoteID("app:" + mode), image.id);
    EXPECT_EQ(trimSpace(state.read("loads")), "2");
  }
  EXPECT_EQ(zombieChildren(), 0);
}

TEST_P(DeliveryTest, AnEngineThatHoldsAnotherImageIsNeverReportedLoaded) {
  build("app:1", "one\n");
  setMode("lie-id");
  std::string message;
  try {
    push("app:1");
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_THAT(message, HasSubstr("verify loaded image: the stack holds sha256:0000"));
  EXPECT_THAT(t->out.str(), HasSubstr("sending the whole image"));
  EXPECT_THAT(t->out.str(), Not(HasSubstr("Sent app:1")));
}

INSTANTIATE_TEST_SUITE_P(Engines, DeliveryTest, ::testing::Values(Remote::Dockerd, Remote::Podman), remoteName);

}  // namespace
}  // namespace dz::testing
