#pragma once
// The usage event of a command run: the root's pre-run hook starts it and
// the entry point, after a successful command, waits for it at most two
// seconds.
#include <memory>

#include "cli/command.hpp"
#include "tracker/tracker.hpp"

namespace dz::commands::upkeep {

// Shared by the pre-run hook and the entry point.
struct UsageSlot {
  std::shared_ptr<tracker::Done> done;
  std::shared_ptr<tracker::DebugOutput> debug;
};

// The persistent pre-run hook: starts the command's usage event unless the
// command is exempt, events are off, or the configuration does not load.
// Never fails the command.
void trackInvocation(cli::Invocation& inv, UsageSlot& slot);

// Waits for the event (at most 2 seconds on the context's clock), then
// hands over any debug lines.
void finishUsage(Context& ctx, UsageSlot& slot);

}  // namespace dz::commands::upkeep
