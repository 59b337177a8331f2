#pragma once
// Reaching a target's stack machine over SSH for the release commands: a
// sleepy stack is kept awake under the maintenance lease, and its endpoint
// waited for, for as long as the work runs.
#include <functional>

#include "api/records.hpp"
#include "base/context.hpp"
#include "commands/common/binding.hpp"
#include "sshx/client.hpp"
#include "state/state.hpp"

namespace dz::commands::stacks {

using StackMachineWork = std::function<void(sshx::Client& conn, const api::Stack& stack)>;

// Runs `work` with a connection to the machine (the host key checked as
// every connection does). The lease's release error is joined to the
// result.
void withStackMachine(const Context& ctx, ConfigAndClient& cc, const state::State& target, bool insecure,
                      const StackMachineWork& work);

}  // namespace dz::commands::stacks
