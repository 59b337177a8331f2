#include "commands/common/ssh_wait.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "api/stacks.hpp"
#include "base/error.hpp"
#include "base/units.hpp"

namespace dz::commands {

namespace {
constexpr std::chrono::nanoseconds kFirstPause = std::chrono::seconds(2);
constexpr std::chrono::nanoseconds kLongestPause = std::chrono::seconds(30);

bool complete(const api::VMSSH& ssh) { return !ssh.Hostname.empty() && ssh.Port != 0 && !ssh.Username.empty(); }
}  // namespace

api::VMSSH waitForSSH(const Context& ctx, const api::Client& client, int64_t companyID, int64_t stackID,
                      std::chrono::nanoseconds limit) {
  const auto start = ctx.clock->monotonic();
  const auto deadline = start + limit;
  auto pause = kFirstPause;
  for (int attempt = 1;; ++attempt) {
    std::optional<std::string> failure;
    try {
      api::Stack stack = api::GetStack(client, companyID, stackID);
      if (complete(stack.SSH)) return stack.SSH;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    const auto now = ctx.clock->monotonic();
    if (now > deadline) throw Error("timed out waiting for stack VM SSH endpoint after " + formatDuration(limit));
    *ctx.out << fmt::format("    Still waiting for SSH endpoint (attempt {}, elapsed {}, next check in {})...{}\n",
                            attempt, formatRoundedSeconds(now - start), formatRoundedSeconds(pause),
                            failure ? " (" + *failure + ")" : std::string())
             << std::flush;
    ctx.clock->sleep(pause);
    pause = std::min(2 * pause, kLongestPause);
  }
}

bool isSSHConnectionError(const std::exception_ptr& error) {
  if (!error) return false;
  const std::string text = errorMessage(error);
  for (std::string_view refused : {"host key mismatch", "unable to authenticate"})
    if (text.find(refused) != std::string::npos) return false;
  for (std::string_view sign : {"dial tcp", "handshake failed", "connection reset", "connection refused"})
    if (text.find(sign) != std::string::npos) return true;
  return false;
}

}  // namespace dz::commands
