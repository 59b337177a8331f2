#include "commands/upkeep/usage.hpp"

#include <set>
#include <string>

#include "base/build_info.hpp"

namespace dz::commands::upkeep {

namespace {

const std::set<std::string>& exemptPaths() {
  static const std::set<std::string> paths = {"dorezuze version", "dorezuze update", "dorezuze login",
                                              "dorezuze logout", "dorezuze completion",
                                              "dorezuze man"};
  return paths;
}

}  // namespace

void trackInvocation(cli::Invocation& inv, UsageSlot& slot) {
  const std::string path = inv.cmd.path();
  if (exemptPaths().count(path) || !tracker::enabled(inv.ctx)) return;
  try {
    config::Config cfg = config::Load(inv.ctx.env);
    const std::string base = cfg.BaseURL.empty() ? build::kDefaultAPIBaseURL : cfg.BaseURL;
    api::Client client = api::New(base, cfg.APIToken);
    tracker::Settings settings = tracker::settingsFor(inv.ctx);
    slot.debug = settings.debug;
    slot.done = tracker::TrackCommand(std::move(settings), std::move(cfg), std::move(client), path);
  } catch (...) {
    // The command itself reports configuration problems.
  }
}

void finishUsage(Context& ctx, UsageSlot& slot) {
  if (slot.done) slot.done->waitClosed(*ctx.clock, std::chrono::seconds(2));
  if (slot.debug) slot.debug->flush();
}

}  // namespace dz::commands::upkeep
