#pragma once
// `stacks push --dry-run`: the report of what a push would do.
#include <string>

#include "base/context.hpp"
#include "deploy/dry_run.hpp"

namespace dz::commands::stacks {

// Writes the plan: the lease, the machine, per image the layers to send
// and those already on the stack (with their bytes when the local engine
// sizes each layer), and the compose file as a unified diff
// against the current release's.
void printDryRun(const Context& ctx, const deploy::DryRunPlan& plan);

// `diff -u` of two texts under the two labels; empty when they are equal.
// At most 200 lines are kept.
std::string unifiedDiff(const Context& ctx, const std::string& before, const std::string& after,
                        const std::string& beforeLabel, const std::string& afterLabel);

}  // namespace dz::commands::stacks
