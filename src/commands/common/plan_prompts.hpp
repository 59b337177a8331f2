#pragma once
// The build plan's questions asked at the terminal: which Dockerfile to
// build, whether to use the one found, and the one-time confirmation of a
// multi-image plan. The plan itself is deploy/buildplan.hpp.
#include "base/context.hpp"
#include "deploy/buildplan.hpp"
#include "state/state.hpp"

namespace dz::commands {

// deploy::resolveBuildPlan with its questions asked on the terminal and
// its notes printed on standard output.
deploy::resolvedBuildPlan resolveBuildPlan(const Context& ctx, state::State& rec, const deploy::deployOptions& opts);

// Shows a multi-image plan and asks once to go on (or goes on with
// noInput); remembers the confirmation in `rec` when given. Returns
// whether `rec` changed. Throws Error("aborted by user") when declined.
bool confirmBuildPlan(const Context& ctx, const deploy::buildPlan& plan, state::State* rec, bool noInput);

}  // namespace dz::commands
