/*
 * Parses the wait limit and polls the platform's stack record until the services run.
 * waitUntilServicesRun ends in one of three ways: all services are running, one is in a failed
 * state, or the limit has passed. The last two throw. On a failed state it first calls
 * lastLogLines, which opens its own SSH connection to the stack machine, so SSH is used only when
 * a service has failed.
 */
#include "commands/stacks/push_wait.hpp"

#include <fmt/format.h>

#include <cctype>

#include "api/stacks.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"
#include "base/units.hpp"
#include "commands/common/remote_shell.hpp"
#include "sshx/quote.hpp"
#include "sshx/session.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/visible.hpp"

namespace dz::commands::stacks {

namespace {

constexpr std::chrono::seconds kPollPause{2};
constexpr int kLogLines = 20;
constexpr size_t kMaxLogBytes = 16 * 1024;

// Matches parts of the state in any letter case, so "Exited (1)" and "restarting" both count. A
// state such as "created" does not, and is waited for.
bool failedState(const std::string& state) {
  const std::string s = toLower(state);
  return s.find("exit") != std::string::npos || s.find("dead") != std::string::npos ||
         s.find("restart") != std::string::npos;
}

// The service's last log lines, or why they could not be read.
std::string lastLogLines(const Context& ctx, config::Config& cfg, const WaitEndpoint& ep, const std::string& service) {
  // Any failure here becomes text in place of the log, so that it cannot hide the service failure
  // the caller is about to throw.
  try {
    sshx::Client conn = dialRemembered(ctx, cfg, ep.host, ep.port, ep.user, ep.insecure);
    std::string out;
    // Compose applies --tail to each container, so a service with several could print more; the
    // second tail holds the total to 20 lines and head caps very long ones at 16384 bytes.
    const std::string cmd =
        fmt::format("cd {} && docker compose logs --no-color --tail {} {} 2>&1 | tail -n {} | head -c {}",
                    sshx::shellEscape(ctx.addresses.stackDir), kLogLines, sshx::shellEscape(service), kLogLines,
                    kMaxLogBytes);
    // Escaped a second time as a whole, so that the pipeline reaches sh as one argument.
    sshx::Run(conn, "sh -c " + sshx::shellEscape(cmd), out);
    return out;
  } catch (const std::exception& e) {
    return std::string("(could not read its logs: ") + e.what() + ")\n";
  }
}

}  // namespace

// Adds up pairs of number and unit from left to right: "1m30s" is 60 + 30 = 90 seconds. Units may
// come in any order and repeat, so "30s1m" gives 90 as well.
std::chrono::seconds parseWaitDuration(std::string_view text) {
  auto invalid = [&] { return Error(fmt::format("invalid duration {} (use e.g. 90s or 2m)", quote(text))); };
  std::string t = trimSpace(text);
  if (t.empty()) throw invalid();
  // Bare digits are taken as seconds: "90" becomes "90s".
  if (t.find_first_not_of("0123456789") == std::string::npos) t += "s";
  long long total = 0;
  size_t i = 0;
  while (i < t.size()) {
    size_t start = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    // Rejects a unit without a number ("m"), a number without a unit at the end ("1m30") and more
    // than six digits. That cap keeps stoll and the sums in range: "999999h" is 3599996400
    // seconds.
    if (i == start || i == t.size() || i - start > 6) throw invalid();
    long long n = std::stoll(t.substr(start, i - start));
    switch (t[i++]) {
      case 'h': total += n * 3600; break;
      case 'm': total += n * 60; break;
      case 's': total += n; break;
      default: throw invalid();
    }
  }
  // "0s" parses but is refused, so callers get a positive limit.
  if (total <= 0) throw invalid();
  return std::chrono::seconds(total);
}

void waitUntilServicesRun(const Context& ctx, const api::Client& client, config::Config& cfg, int64_t companyID,
                          int64_t stackID, const WaitEndpoint& ep, std::chrono::seconds limit) {
  *ctx.out << term::stepLabel("Waiting for every service to run") << "\n";
  ctx.out->flush();
  const auto deadline = ctx.clock->monotonic() + limit;
  std::vector<std::string> waitingFor;
  size_t services = 0;
  for (;;) {
    api::Stack stack = withContext("get stack", [&] { return api::GetStack(client, companyID, stackID); });
    services = stack.Services.size();
    // Rebuilt on every poll, so a timeout names only the services that were not running at the
    // last look.
    waitingFor.clear();
    for (const auto& s : stack.Services) {
      if (failedState(s.State)) {
        ctx.out->flush();
        *ctx.err << fmt::format("    {} Service {} is {}; its last {} log lines:\n", term::errLabel(),
                                term::visible(s.Service), term::visible(s.State), kLogLines);
        *ctx.err << term::visible(lastLogLines(ctx, cfg, ep, s.Service), {.keepNewlines = true, .keepTabs = true});
        ctx.err->flush();
        throw Error(fmt::format("service {} is {} after up", term::visible(s.Service), term::visible(s.State)));
      }
      if (toLower(s.State) != "running") waitingFor.push_back(s.Service + " (" + s.State + ")");
    }
    // An empty service list is not success; it is polled again until the limit.
    if (waitingFor.empty() && !stack.Services.empty()) break;
    // Tested after the poll, so the record is read at least once and a stack that comes up at the
    // last moment still passes. With a limit of 3 seconds and quick replies, polls fall at about
    // 0, 2 and 4 seconds, and the last one throws.
    if (ctx.clock->monotonic() >= deadline)
      throw Error(fmt::format("services not running after {}: {}", formatDuration(limit),
                              term::visible(waitingFor.empty() ? "the stack reports no services" : join(waitingFor, ", "))));
    ctx.clock->sleep(kPollPause);
  }
  *ctx.out << fmt::format("    {} {} running\n", term::okLabel(),
                          services == 1 ? std::string("The service is") : fmt::format("All {} services are", services));
  ctx.out->flush();
}

}  // namespace dz::commands::stacks
