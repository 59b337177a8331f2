// What the stack's engine holds: the probe's answer, chain IDs, and the
// layers of an image that can be left out.
#include <gtest/gtest.h>

#include "deploy/stack_layers.hpp"

namespace dz::deploy {
namespace {

const std::string A = "sha256:" + std::string(64, 'a');
const std::string B = "sha256:" + std::string(64, 'b');
const std::string C = "sha256:" + std::string(64, 'c');

TEST(StackLayers, ProbeAnswerNamesTheStoreAndItsCompression) {
  struct Case {
    std::string answer;
    StackStore store;
    StreamCompression compression;
  } cases[] = {
      {"engine: Docker version 20.10.24+dfsg1, build 5d6db84\nserver: 20.10.24+dfsg1\n"
       "driver: [[\"Native Overlay Diff\",\"true\"]]\n",
       StackStore::Classic, StreamCompression::Gzip},
      {"engine: Docker version 24.0.7\nserver: 24.0.7\ndriver: null\n", StackStore::Classic, StreamCompression::Zstd},
      {"engine: Docker version 24.0.7\nserver: 24.0.7\n"
       "driver: [[\"driver-type\",\"io.containerd.snapshotter.v1\"]]\n",
       StackStore::Containerd, StreamCompression::Gzip},
      {"engine: Docker version 29.1.0\nserver: 29.1.0\n"
       "driver: [[\"driver-type\",\"io.containerd.snapshotter.v1\"]]\n",
       StackStore::Containerd, StreamCompression::Zstd},
      {"engine: podman version 4.3.1\nserver: \ndriver: \n", StackStore::Podman, StreamCompression::Zstd},
      // a client whose daemon does not answer, no engine, or garbage
      {"engine: Docker version 20.10.24\nserver: \ndriver: \n", StackStore::Unknown, StreamCompression::None},
      {"engine: \nserver: \ndriver: \n", StackStore::Unknown, StreamCompression::None},
      {"", StackStore::Unknown, StreamCompression::None},
  };
  for (const auto& c : cases) {
    StackEngine e = parseStackEngine(c.answer);
    EXPECT_EQ(e.store, c.store) << c.answer;
    EXPECT_EQ(e.compression(), c.compression) << c.answer;
  }
}

TEST(StackLayers, OnlyAWholeChainOnTheStackLeavesLayersOut) {
  // One image with A,B; another layer list that does not read is ignored.
  StackEngine e = parseStackEngine("engine: Docker version 20.10.24\nserver: 20.10.24\nimage: " + C + "\nimage: " +
                                   std::string(64, 'd') + "\nlayers: [\"" + A + "\",\"" + B +
                                   "\"]\nlayers: {broken\nlayers: null\n");
  ASSERT_EQ(e.store, StackStore::Classic);
  // Image IDs in either spelling.
  EXPECT_EQ(e.images, (std::set<std::string>{C, "sha256:" + std::string(64, 'd')}));
  EXPECT_EQ(planLayers(e, {A, B, C}).present, 2u);
  EXPECT_EQ(planLayers(e, {A, C}).present, 1u);
  // B is there, but only above A: on its own it is a different chain.
  EXPECT_EQ(planLayers(e, {B, C}).present, 0u);
  EXPECT_EQ(planLayers(e, {A, B}).missing(), 0u);

  // A second image of the same push shares what the first one sent.
  e.recordLoaded({A, B, C});
  EXPECT_EQ(planLayers(e, {A, B, C, A}).present, 3u);

  // An engine that was not learned keeps nothing.
  StackEngine unknown;
  unknown.chains = e.chains;
  EXPECT_EQ(planLayers(unknown, {A}).present, 0u);
}

TEST(StackLayers, LayerBytesSplitAtTheLayersTheStackHas) {
  StackEngine e = parseStackEngine("engine: Docker version 24.0.7\nserver: 24.0.7\nlayers: [\"" + A + "\"]\n");
  const LayerPlan plan = planLayers(e, {A, B, C});
  ASSERT_EQ(plan.present, 1u);
  auto bytes = layerBytes(plan, {300, 20, 1});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->present, 300u);
  EXPECT_EQ(bytes->missing, 21u);
  EXPECT_FALSE(layerBytes(plan, {300, 20}));
}

TEST(StackLayers, ChainIDsFollowTheImageFormat) {
  // The first chain ID is the diff ID; the next hashes "<chain> <diff>".
  const auto chains = chainIDs({A, B});
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[0], A);
  // printf '%s %s' "$A" "$B" | sha256sum
  EXPECT_EQ(chains[1], "sha256:ccd722928bd92476ba1745586fed6e45a102504185ad88cd89e01ff116fd146c");
}

}  // namespace
}  // namespace dz::deploy
