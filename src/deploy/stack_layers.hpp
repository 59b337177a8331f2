#pragma once
// What a stack machine's engine already holds, learned over SSH before an
// image is sent, and which of an image's layers it still needs. A layer is
// left out only when the engine has its whole chain (the layer and every
// layer below it, in order): engines find a layer by that chain's ID.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sshx/client.hpp"

namespace dz::deploy {

// The image store of the stack's engine, which decides the archive form
// it loads with layers left out.
enum class StackStore {
  Unknown,     // not learned: the whole plain stream is sent
  Classic,     // Docker's own store: a `save` archive, layer files left out
  Containerd,  // Docker on containerd's store: an OCI layout archive
  Podman,      // an OCI archive with uncompressed layer blobs
};

// Whole-stream compressions `docker load` detects by itself.
enum class StreamCompression { None, Gzip, Zstd };

struct StackEngine {
  StackStore store = StackStore::Unknown;
  std::string version;  // the engine's own version text, "20.10.24+dfsg1"
  // Chain IDs of every layer prefix of every image on the stack.
  std::set<std::string> chains;
  // IDs of the images on the stack, "sha256:<hex>".
  std::set<std::string> images;

  // The best compression this engine reads: zstd from Docker 23.0 (25.0
  // on containerd's store) and on podman, gzip on other Docker releases.
  StreamCompression compression() const;
  // Records that an image with these layers is now on the stack, so the
  // next image of the same push shares them.
  void recordLoaded(const std::vector<std::string>& diffIDs);
};

// "sha256:<hex>" of `data`.
std::string sha256Digest(std::string_view data);

// chain(L1) = L1, chain(L1..Ln) = sha256(chain(L1..Ln-1) + " " + Ln), in
// "sha256:<hex>" form: one per layer prefix, base first.
std::vector<std::string> chainIDs(const std::vector<std::string>& diffIDs);

// The layers of one image and how many of them, from the base up, the
// stack already has.
struct LayerPlan {
  std::vector<std::string> diffIDs;
  size_t present = 0;

  size_t missing() const { return diffIDs.size() - present; }
  bool sends(size_t layer) const { return layer >= present; }
};

LayerPlan planLayers(const StackEngine& stack, const std::vector<std::string>& diffIDs);

// The bytes of a plan's layers, as the local engine sizes them unpacked.
struct LayerBytes {
  uint64_t present = 0;  // of the layers already on the stack
  uint64_t missing = 0;  // of the layers to send
};

// Sums `sizes` (one per layer of the plan, base first) on either side of
// the layers the stack has; nullopt when they are not one per layer.
std::optional<LayerBytes> layerBytes(const LayerPlan& plan, const std::vector<uint64_t>& sizes);

// The remote command that reports the engine and the layers of its images
// (bounded in time and output), and the parse of its answer. An answer
// that names no engine gives StackStore::Unknown.
std::string stackEngineProbeCommand();
StackEngine parseStackEngine(std::string_view answer);

// Runs the probe on `client`; any failure gives StackStore::Unknown (the
// push then sends everything, as an engine that cannot be asked needs).
StackEngine probeStackEngine(sshx::Client& client);

}  // namespace dz::deploy
