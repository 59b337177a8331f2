#pragma once
// `stacks push --wait`: after the stack is brought up, watching the stack's
// services until every one runs, and ending the push when one exits or
// keeps restarting.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "base/context.hpp"
#include "config/config.hpp"

namespace dz::commands::stacks {

// "90s", "2m", "1m30s", "1h": whole hours, minutes and seconds. Throws
// "invalid duration %q (use e.g. 90s or 2m)".
std::chrono::seconds parseWaitDuration(std::string_view text);

// Where the stack's service logs are read from when a service fails.
struct WaitEndpoint {
  std::string host;
  int port = 0;
  std::string user;
  bool insecure = false;
};

// Polls the stack record every 2 seconds (on ctx.clock) until every
// service's state is "running". A service whose state says it exited,
// died or is restarting ends the wait with an error naming it, after its
// last 20 log lines (read over SSH) are shown on standard error; so does
// `limit` passing first, naming the services not running yet.
void waitUntilServicesRun(const Context& ctx, const api::Client& client, config::Config& cfg, int64_t companyID,
                          int64_t stackID, const WaitEndpoint& ep, std::chrono::seconds limit);

}  // namespace dz::commands::stacks
