// Layer-aware delivery against real engines: podman builds locally, and
// the stack machine's engine behind the real SSH server is a real dockerd
// (classic store), podman with a store of its own, or that podman store
// answering as Docker on containerd's store. The remote `docker` is a
// wrapper that keeps each load's stream (to count what was sent) and can
// misbehave on request: forget layers it reports, refuse the first load,
// lie about the image ID, drop the connection during the first load, or
// report a failed unpack of the first load and exit 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/error.hpp"
#include "base/process.hpp"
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

enum class Remote { Dockerd, Podman, ContainerdLike };

std::string remoteName(const ::testing::TestParamInfo<Remote>& info) {
  constexpr const char* kNames[] = {"Dockerd", "Podman", "ContainerdLike"};
  return kNames[static_cast<int>(info.param)];
}

// Docker on containerd's store, played by podman: it answers the engine
// questions as Docker <dir>/version (29.1.3 when absent) with containerd's
// snapshotter, lists and inspects images by their manifest's digest, keeps
// the name an OCI index gives as written, which Docker's lookups
// (normalising "app:1" to "docker.io/library/app:1") then never find, and
// reports an OCI archive it cannot unpack with exit status 0.
constexpr const char* kContainerdStore = R"SH(
v=$(cat "$dir/version" 2>/dev/null || echo 29.1.3)
case "$1" in
--version) echo "Docker version $v, build 0a1b2c3"; exit 0 ;;
info)
  printf '%s\n' "$3" | sed -e "s/{{\.ServerVersion}}/$v/g" -e 's/{{println}}/\n/g' \
    -e 's/{{json \.DriverStatus}}/[["driver-type","io.containerd.snapshotter.v1"]]/g'
  exit 0 ;;
esac
images() {
  if [ "$2" = ls ]; then real image ls -a --no-trunc --format '{{.Digest}}'; return; fi
  ids=$(real image ls -a --no-trunc --format '{{.Digest}} {{.ID}}')
  for a do
    shift
    case "$a" in
    *{{*) a=$(printf %s "$a" | sed 's/\.Id\b/.Digest/g') ;;
    sha256:*) m=$(printf '%s\n' "$ids" | awk -v d="$a" '$1 == d { print $2; exit }'); a=${m:-$a} ;;
    esac
    set -- "$@" "$a"
  done
  real "$@"
}
loaded() {
  name=$(zstd -dcfq <"$1" | tar -xOf - --wildcards '*index.json' 2>/dev/null |
    sed -n 's/.*"io\.containerd\.image\.name": *"\([^"]*\)".*/\1/p')
  if [ -n "$name" ] && [ "$3" != 0 ]; then
    # The index is imported whatever its layers; a failed unpack is only said.
    echo "Loaded image: $name"; echo "Error unpacking image $name: $(tail -n 1 "$2.err")"
    return 0
  fi
  if [ -z "$name" ] || full "$name"; then cat "$2"; return "$3"; fi
  l=$(sed -n 's/^Loaded image: //p' "$2")
  [ -z "$l" ] || real untag "$l" "$l" >/dev/null
  sed "s|^Loaded image: .*|Loaded image: $name|" "$2"
}
# Whether a name starts with its registry, as Docker's normal form does.
full() { case "$1" in */*) case "${1%%/*}" in *.*|*:*|localhost) return 0 ;; esac ;; esac; return 1; }
)SH";

// The other engines answer as themselves.
constexpr const char* kOwnStore = R"SH(
images() { real "$@"; }
loaded() { cat "$2"; return "$3"; }
)SH";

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
      realDocker = "podman " + sshx::shellJoin(remoteStore.storeArgs());
    }
    installWrapper(realDocker, GetParam() == Remote::ContainerdLike ? kContainerdStore : kOwnStore);
    t = std::make_unique<TransferContext>(server, unused, 0);
    t->ctx.env = LocalPodman::env();
    t->ctx.env.set("TALVO_CONFIG", (t->home / "talvo.json").string());
    local.select();
    t->home.write("ctx/base.bin", incompressible(1));
  }
  void TearDown() override { dockerx::setEngineArguments({}); }

  void installWrapper(const std::string& realDocker, const std::string& store) {
    const std::string d = state.path().string();
    server.addScript("docker", R"SH(#!/bin/sh
dir=')SH" + d + R"SH('
real() { )SH" + realDocker +
                                   R"SH( "$@"; }
)SH" + store + R"SH(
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
  tee "$dir/stream$n" | real load >"$dir/out$n" 2>"$dir/out$n.err"
  loaded "$dir/stream$n" "$dir/out$n" $?; s=$?; cat "$dir/out$n.err" >&2
  if [ "$n" = 1 ] && [ "$mode" = unpack ]; then
    echo "Error unpacking image app:unpack: failed to extract layer sha256:$(printf '%064d' 1): not found"
  fi
  exit "$s" ;;
image)
  case "$mode:$*" in
  lie-id:*.Id*) echo "sha256:$(printf '%064d' 0) []" ;;
  vanish:*.Id*) echo "Error: No such image: app:1" >&2; exit 1 ;;
  "lost:image ls"*) images "$@"; echo "sha256:lost" ;;
  lost:*layers:*) images "$@"; echo "layers: [\"$(cat "$dir/lost")\"]" ;;
  *) images "$@" ;;
  esac ;;
*) real "$@" ;;
esac
)SH");
  }

  void setMode(const std::string& mode) const { std::ofstream(state / "mode") << mode; }

  // Builds `tag` from the shared base layer and one small file of its own,
  // with `more` (instructions that add no layer) after them.
  dockerx::ImageInfo build(const std::string& tag, const std::string& own, const std::string& more = "") {
    t->home.write("ctx/own.txt", own);
    t->home.write("ctx/Dockerfile", "FROM scratch\nCOPY base.bin /base.bin\nCOPY own.txt /own.txt\n" + more);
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
  EXPECT_THAT(t->out.str(), HasSubstr("(2 of 2 layers already on the stack)"));
  if (GetParam() == Remote::ContainerdLike) {
    // Its IDs are manifest digests, never the local one: only the
    // configuration and the manifest go.
    EXPECT_LT(lastStreamSize(), 64u * 1024);
  } else {
    EXPECT_THAT(t->out.str(), HasSubstr("Sent worker:1: 0 B of"));
    EXPECT_EQ(trimSpace(state.read("loads")), loads) << "no load started";
  }
  EXPECT_EQ(remoteID("worker:1"), worker.id);

  // Only its configuration changed: every layer is there, and the stack
  // still gets the new image, not the one with the same layers.
  const auto relabelled = build("worker:1", "worker\n", "LABEL release=2\n");
  ASSERT_EQ(relabelled.diffIDs, worker.diffIDs);
  ASSERT_NE(relabelled.id, worker.id);
  push("worker:1");
  EXPECT_THAT(t->out.str(), HasSubstr("(2 of 2 layers already on the stack)"));
  EXPECT_THAT(t->out.str(), Not(HasSubstr("sending the whole image")));
  EXPECT_EQ(remoteID("worker:1"), relabelled.id);
  EXPECT_EQ(zombieChildren(), 0);
}

TEST_P(DeliveryTest, AFailedPartialLoadSendsTheWholeImageOnce) {
  // "lost": the engine reports a base layer it no longer has, so the
  // partial archive lacks it. "refuse" and "drop" fail the first (whole,
  // compressed) load. "unpack": containerd's store takes the partial
  // archive, fails to unpack it and exits 0.
  const auto base = build("base:1", "base\n");
  struct Case {
    std::string mode;
    bool baseOnStack;
  };
  std::vector<Case> cases{{"lost", false}, {"refuse", false}, {"drop", false}};
  if (GetParam() == Remote::ContainerdLike) cases.push_back({"unpack", true});
  for (const auto& [mode, baseOnStack] : cases) {
    SCOPED_TRACE(mode);
    if (GetParam() == Remote::Dockerd)
      engine->removeAllImages();
    else
      podmanRemote({"rmi", "-a", "-f"});
    setMode("");
    if (baseOnStack) push("base:1");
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
  // "lie-id": another image under the name; "vanish": none, the engine's
  // own error said.
  build("app:1", "one\n");
  for (const auto& [mode, said] : {std::pair<std::string, std::string>{"lie-id", "the stack holds sha256:0000"},
                                   {"vanish", ": No such image: app:1"}}) {
    SCOPED_TRACE(mode);
    setMode(mode);
    std::string message;
    try {
      push("app:1");
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_THAT(message, HasSubstr("verify loaded image: "));
    EXPECT_THAT(message, HasSubstr(said));
    EXPECT_THAT(t->out.str(), HasSubstr("sending the whole image"));
    EXPECT_THAT(t->out.str(), Not(HasSubstr("Sent app:1")));
  }
}

TEST_P(DeliveryTest, AStreamThatCannotBeMadeEndsWithItsOwnError) {
  // The local engine's save, through a wrapper: "cut" writes the start of
  // the real stream and fails, "garbage" writes what is not a tar.
  const fs::path wrapper = state.write("engine", R"SH(#!/bin/sh
mode=$(cat ')SH" + (state / "savemode").string() + R"SH(' 2>/dev/null)
for a; do [ "$a" = save ] && saving=1; done
if [ -n "$saving" ] && [ "$mode" = cut ]; then podman "$@" | head -c 65536; exit 1; fi
if [ -n "$saving" ] && [ "$mode" = garbage ]; then head -c 1048576 /dev/zero | tr '\0' x; exit 0; fi
exec podman "$@"
)SH");
  fs::permissions(wrapper, fs::perms::owner_all);
  dockerx::selectEngine(wrapper.string());
  auto pushFails = [&](const std::string& tag) {
    try {
      push(tag);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("(no failure)");
  };

  // A first push: the compressed stream is cut, the load fails on it, and
  // the save's status says why. Nothing is sent again.
  build("app:1", "one\n");
  std::ofstream(state / "savemode") << "cut";
  EXPECT_EQ(pushFails("app:1"), "docker save wait: exit status 1");
  EXPECT_EQ(trimSpace(state.read("loads")), "1");
  EXPECT_THAT(t->out.str(), Not(HasSubstr("sending the whole image")));

  // The stack holds the base: the partial stream cannot be made from what
  // the save wrote, which the fallback line names; the whole stream then
  // fails at the load.
  fs::remove(state / "savemode");
  push("app:1");
  build("app:2", "two\n");
  std::ofstream(state / "savemode") << "garbage";
  EXPECT_THAT(pushFails("app:2"), ::testing::StartsWith("remote docker load: "));
  EXPECT_THAT(t->out.str(),
              HasSubstr("The stack did not take the partial image (image archive: bad number in a tar header); "
                        "sending the whole image\n"));
  EXPECT_EQ(zombieChildren(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, DeliveryTest,
                         ::testing::Values(Remote::Dockerd, Remote::Podman, Remote::ContainerdLike), remoteName);

using ContainerdStoreTest = DeliveryTest;

// The names in a saved stream, read as the engine would: decompressed by
// its first bytes.
std::string archiveNames(const fs::path& stream) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "zstd -dcfq <\"$1\" | tar -tf -", "sh", stream.string()};
  spec.env = LocalPodman::env();
  spec.captureStdout = spec.captureStderr = true;
  ProcessResult r = runProcess(spec);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST_P(ContainerdStoreTest, PartialImagesGoAsAnOciLayoutCompressedAsTheVersionReads) {
  // zstd from 25.0 on this store, gzip before.
  struct Case {
    std::string version;
    std::string magic;
  };
  for (const auto& [version, magic] : {Case{"29.1.3", "\x28\xb5\x2f\xfd"}, Case{"24.0.7", "\x1f\x8b"}}) {
    SCOPED_TRACE(version);
    podmanRemote({"rmi", "-a", "-f"});
    std::ofstream(state / "version") << version;
    build("app:1", "one\n");
    push("app:1");
    const auto changed = build("app:1", "two:" + version + "\n");
    push("app:1");
    EXPECT_THAT(t->out.str(), HasSubstr("(1 of 2 layers already on the stack)"));
    EXPECT_THAT(t->out.str(), Not(HasSubstr("sending the whole image")));
    EXPECT_EQ(remoteID("app:1"), changed.id);

    const fs::path stream = state / ("stream" + trimSpace(state.read("loads")));
    EXPECT_EQ(state.read(stream.filename().string()).substr(0, magic.size()), magic);
    const std::string names = archiveNames(stream);
    EXPECT_THAT(names, HasSubstr("oci-layout"));
    EXPECT_THAT(names, HasSubstr("index.json"));
    EXPECT_THAT(names, HasSubstr("blobs/sha256/" + changed.diffIDs[1].substr(7)));
    EXPECT_THAT(names, Not(HasSubstr(changed.diffIDs[0].substr(7)))) << "the base layer is on the stack";
  }
  EXPECT_EQ(zombieChildren(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ContainerdStoreTest, ::testing::Values(Remote::ContainerdLike), remoteName);

}  // namespace
}  // namespace dz::testing
