#pragma once
// Waiting for a stack machine's SSH endpoint (a sleepy or new stack has
// none until its machine is up).
#include <chrono>
#include <cstdint>
#include <exception>

#include "api/client.hpp"
#include "base/context.hpp"

namespace dz::commands {

// Polls the stack until it names an SSH host, port and user, pausing 2s,
// then twice as long each time up to 30s, with "    Still waiting for SSH
// endpoint (attempt %d, elapsed %s, next check in %s)...[ (error)]" on
// standard output before each pause. Throws "timed out waiting for stack
// VM SSH endpoint after %s" once `limit` has passed. Pauses go through
// ctx.clock.
api::VMSSH waitForSSH(const Context& ctx, const api::Client& client, int64_t companyID, int64_t stackID,
                      std::chrono::nanoseconds limit);

// Whether a failure to reach a machine over SSH may pass by waiting: a
// refused, reset or unanswered connection, but not a host-key mismatch or
// a refused key.
bool isSSHConnectionError(const std::exception_ptr& error);

}  // namespace dz::commands
