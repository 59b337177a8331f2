#include "deploy/dry_run.hpp"

#include <fmt/format.h>

#include "api/stacks.hpp"
#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "deploy/release_store.hpp"
#include "deploy/stack_layers.hpp"
#include "dockerx/engine.hpp"

namespace dz::deploy {

DryRunPlan planDryRun(const Context& ctx, const api::Client& client, const state::State& target,
                      const DeployRequest& req, StackMachine& machine) {
  DryRunPlan plan;
  api::Stack stack =
      withContext("get stack before deployment", [&] { return api::GetStack(client, target.CompanyID, target.StackID); });
  plan.sleepy = stack.Sleepy;
  plan.endpoint = Endpoint{target.SSH.Hostname, static_cast<int>(target.SSH.Port), target.SSH.Username};
  withContext(fmt::format("read {}", kComposeFile), [&] { plan.compose = readFile(ctx.resolve(kComposeFile)); });

  std::vector<std::vector<std::string>> diffIDs;
  for (const auto& img : req.images) {
    DryRunImage d;
    diffIDs.emplace_back();
    d.tag = img.tag;
    try {
      dockerx::ImageInfo info = dockerx::InspectImage(ctx, img.tag);
      d.id = info.id;
      d.size = info.size;
      d.layers = info.diffIDs.size();
      diffIDs.back() = info.diffIDs;
    } catch (const std::exception& e) {
      d.problem = e.what();
    }
    plan.images.push_back(std::move(d));
  }

  std::optional<sshx::Client> conn;
  try {
    conn.emplace(machine.connect(plan.endpoint));
    plan.reached = true;
  } catch (const std::exception& e) {
    plan.unreachable = e.what();
    return plan;
  }
  StackEngine engine = probeStackEngine(*conn);
  for (size_t i = 0; i < plan.images.size(); ++i) {
    DryRunImage& img = plan.images[i];
    if (!img.problem.empty()) continue;
    const LayerPlan layers = planLayers(engine, diffIDs[i]);
    img.present = layers.present;
    if (auto sizes = dockerx::LayerSizes(ctx, img.tag, diffIDs[i].size())) img.bytes = layerBytes(layers, *sizes);
  }
  try {
    std::vector<Release> releases = RemoteReleases(*conn, req.stackDir).list();
    if (!releases.empty()) plan.current = releases.back();
  } catch (const std::exception&) {
    // No history to compare with.
  }
  return plan;
}

}  // namespace dz::deploy
