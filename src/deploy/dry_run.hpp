#pragma once
// What a push would do, learned without changing anything: no lease, no
// transfer, no upload, no up. Only reads: the stack record, the local
// engine's view of each built image, and over SSH the layers the stack's
// engine holds and the current release's compose file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "base/context.hpp"
#include "deploy/release.hpp"
#include "deploy/sequence.hpp"
#include "deploy/stack_layers.hpp"
#include "state/state.hpp"

namespace dz::deploy {

struct DryRunImage {
  std::string tag;
  std::string id;        // local image ID; empty when the engine has no such image
  uint64_t size = 0;     // unpacked size of the whole image
  size_t layers = 0;     // layers of the image
  size_t present = 0;    // of them, from the base up, already on the stack
  std::optional<LayerBytes> bytes;  // their sizes, when the local engine tells each layer's
  std::string problem;   // why the image could not be inspected
};

struct DryRunPlan {
  bool sleepy = false;  // a push would take the maintenance lease
  Endpoint endpoint;
  bool reached = false;     // the stack machine answered over SSH
  std::string unreachable;  // why not
  std::vector<DryRunImage> images;
  std::string compose;              // the file a push would upload
  std::optional<Release> current;   // the current release, when one is recorded
};

// Reads what it can; a machine that cannot be reached leaves the layer
// counts and the current release unknown. Throws only for the stack record
// and the local compose file.
DryRunPlan planDryRun(const Context& ctx, const api::Client& client, const state::State& target,
                      const DeployRequest& req, StackMachine& machine);

}  // namespace dz::deploy
