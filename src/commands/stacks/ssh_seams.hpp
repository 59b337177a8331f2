#pragma once
// SEAM: the two pieces `stacks ssh` borrows from the deploy code, behind
// one narrow interface so that the shell command does not depend on how
// they are built: keeping a sleepy stack awake (the maintenance lease) and
// telling a not-yet-reachable SSH port from a real refusal.
#include <cstdint>
#include <exception>
#include <functional>

#include "api/client.hpp"
#include "base/context.hpp"

namespace dz::commands::stacks {

// Ends a lease; returns the release's error, or nullptr. Acts once.
using LeaseRelease = std::function<std::exception_ptr()>;

// Keeps a sleepy stack awake until the returned function is called (does
// nothing for other stacks). Renews every 300 seconds.
LeaseRelease holdStackAwake(const Context& ctx, const api::Client& client, int64_t companyID, int64_t stackID,
                            bool sleepy);

// Whether a dial failure means the machine is not reachable yet (worth
// another try) rather than a refused host key or login.
bool sshNotReachableYet(const std::exception& e);

}  // namespace dz::commands::stacks
