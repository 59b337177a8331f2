// The engine adapter with a scripted engine: the argument lists, where
// output goes, and an engine that never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/error.hpp"
#include "dockerx/engine.hpp"
#include "support/transfer_support.hpp"

namespace dz::dockerx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clock on which every look at the time finds a second gone by.
class RushingClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return fake_.now(); }
  std::chrono::steady_clock::time_point monotonic() override {
    fake_.advance(1s);
    return fake_.monotonic();
  }
  void sleep(std::chrono::nanoseconds d) override { fake_.sleep(d); }

 private:
  dz::testing::FakeClock fake_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.out = &out;
    ctx.err = &err;
    // Only the scripted engine: the real podman must never see the
    // made-up store below.
    ctx.env.set("PATH", engine.bin().string());
    ctx.env.set("FAKE_ENGINE_DIR", engine.dir.path().string());
    ctx.env.set("FAKE_SAVE_BYTES", "10");
    selectEngine("podman");
    setEngineArguments({"--root", (engine.dir / "store dir").string()});
  }
  void TearDown() override {
    setEngineArguments({});
    selectEngine("docker");
  }
  dz::testing::LocalEngine engine;
  std::ostringstream out, err;
  Context ctx;
};

TEST_F(EngineTest, BuildAndSaveRunTheSelectedEngineWithItsArguments) {
  EnsureRuntime(ctx);  // the scripted docker answers `info`
  ASSERT_EQ(selectedEngine(), "docker");
  fs::create_directories(engine.dir / "ctx");
  Build(ctx, engine.dir / "ctx", "app:1", "web/Dockerfile");
  EXPECT_EQ(out.str(), "building in " + (engine.dir / "ctx").string() + "\n");
  EXPECT_EQ(err.str(), "build noise\n");

  SaveHandle save = Save(ctx, "app:1");
  char buf[64];
  std::string got;
  while (size_t n = save.Read(buf, sizeof buf)) got.append(buf, n);
  save.Wait();
  EXPECT_EQ(got, "0123456789");
  const std::string root = "--root " + (engine.dir / "store dir").string();
  EXPECT_EQ(engine.calls(), root + " info\n" + root + " build --platform linux/amd64 -t app:1 -f web/Dockerfile .\n" +
                                root + " save app:1\n");
}

TEST_F(EngineTest, FailuresCarryTheExitStatus) {
  EnsureRuntime(ctx);
  ctx.env.set("FAKE_BUILD_STATUS", "4");
  ctx.env.set("FAKE_SAVE_STATUS", "5");
  try {
    Build(ctx, engine.dir.path(), "app:1", "");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "exit status 4");
  }
  SaveHandle save = Save(ctx, "app:1");
  try {
    save.Wait();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "exit status 5");
  }
  EXPECT_THROW(Save(ctx, "-o/tmp/x"), Error);
  EXPECT_THAT(engine.calls(), ::testing::Not(::testing::HasSubstr("-o/tmp/x")));
}

TEST_F(EngineTest, AnEngineThatNeverAnswersIsGivenUp) {
  engine.dir.write("bin/docker", "#!/bin/sh\nexec /bin/sleep 600\n");
  fs::permissions(engine.dir / "bin/docker", fs::perms(0755));
  ctx.clock = std::make_shared<RushingClock>();
  const auto start = std::chrono::steady_clock::now();
  try {
    EnsureRuntime(ctx);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "no container runtime available");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_EQ(dz::testing::zombieChildren(), 0);
}

TEST_F(EngineTest, ContainerdStoreIsToldByTheDriverStatus) {
  struct Case {
    const char* answer;
    int status;
    bool manifestDigests;
  } cases[] = {
      {R"([["driver-type","io.containerd.snapshotter.v1"]])", 0, true},
      {R"([["Backing Filesystem","extfs"],["Supports d_type","true"]])", 0, false},
      {"", 1, false},  // a daemon that does not answer is taken as the classic store
  };
  selectEngine("docker");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    engine.dir.write("bin/docker", std::string("#!/bin/sh\necho \"$@\" >>\"$FAKE_ENGINE_DIR/calls\"\nprintf '%s\\n' '") +
                                       c.answer + "'\nexit " + std::to_string(c.status) + "\n");
    fs::permissions(engine.dir / "bin/docker", fs::perms(0755));
    EXPECT_EQ(IDsAreManifestDigests(ctx), c.manifestDigests);
  }
  EXPECT_THAT(engine.calls(), ::testing::HasSubstr(" info --format {{json .DriverStatus}}\n"));
  // podman's IDs are its configurations' digests; it is not asked.
  fs::remove(engine.dir / "calls");
  selectEngine("podman");
  EXPECT_FALSE(IDsAreManifestDigests(ctx));
  EXPECT_EQ(engine.calls(), "");
}

TEST(LayerSizes, HistoryStepsWithALayerAreMatchedToTheLayersBaseFirst) {
  using Sizes = std::optional<std::vector<uint64_t>>;
  // Newest step first, as both engines list them.
  const std::string podman =
      R"([{"id":"c29","CreatedBy":"LABEL y=2","size":0},{"id":"<missing>","CreatedBy":"COPY b","size":2048},)"
      R"({"id":"cba","CreatedBy":"ENV X=1","size":0},{"id":"<missing>","CreatedBy":"COPY a","size":301568}])";
  const std::string docker = "{\"CreatedBy\":\"CMD [\\\"run\\\"]\",\"ID\":\"sha256:1f\",\"Size\":\"0\"}\n"
                             "{\"CreatedBy\":\"RUN make\",\"ID\":\"<missing>\",\"Size\":\"1258291\"}\n"
                             "{\"CreatedBy\":\"ADD root.tar /\",\"ID\":\"<missing>\",\"Size\":\"7340032\"}\n";
  struct Case {
    std::string answer;
    size_t layers;
    Sizes want;
  } cases[] = {
      {podman, 2, Sizes{{301568, 2048}}},
      {docker, 2, Sizes{{7340032, 1258291}}},
      // A layer whose diff is empty reports 0 like a step without one: the
      // counts no longer agree and nothing is guessed.
      {podman, 3, std::nullopt},
      {docker, 1, std::nullopt},
      {"", 0, Sizes{std::vector<uint64_t>{}}},
      // sizes made for people, a missing size, an answer cut short
      {"{\"Size\":\"1.26MB\"}\n", 1, std::nullopt},
      {"{\"ID\":\"x\"}\n", 1, std::nullopt},
      {podman.substr(0, podman.size() / 2), 2, std::nullopt},
      {"[1,2]", 2, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(layerSizesFromHistory(c.answer, c.layers), c.want) << c.answer;
}

}  // namespace
}  // namespace dz::dockerx
