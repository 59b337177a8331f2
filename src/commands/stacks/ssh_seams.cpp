/*
 * Switches a sleepy stack's maintenance mode on and hands back the function that switches it off,
 * and sorts dial errors into "try again" and "give up". The release function reports failure as a
 * returned exception_ptr, so a caller can join it to an error of its own.
 */
#include "commands/stacks/ssh_seams.hpp"

#include <memory>
#include <string>


namespace dz::commands::stacks {

// SEAM: a plain switch-on/switch-off until the renewing, interrupt-aware
// maintenance lease is wired in here.
LeaseRelease holdStackAwake(const Context& ctx, const api::Client& client, int64_t companyID, int64_t stackID,
                            bool sleepy) {
  if (!sleepy) return [] { return std::exception_ptr(); };
  *ctx.err << "Enabling maintenance mode to wake the sleepy stack and keep it running.\n";
  withContext("enable stack maintenance", [&] { client.SetStackMaintenance(companyID, stackID, true); });
  auto done = std::make_shared<bool>(false);
  auto result = std::make_shared<std::exception_ptr>();
  // ctx and client are captured by reference and must outlive the returned function. done and
  // result are shared between its copies, so a second call through any copy sends no request and
  // returns the first outcome.
  return [&ctx, &client, companyID, stackID, done, result]() {
    if (*done) return *result;
    *done = true;
    try {
      client.SetStackMaintenance(companyID, stackID, false);
      *ctx.err << "Maintenance mode disabled; automatic sleeping is restored.\n";
    } catch (const std::exception& e) {
      *result = std::make_exception_ptr(Error("disable stack maintenance: " + std::string(e.what()) +
                                              "; disable it in admin or wait for the last 15-minute lease to expire"));
    }
    return *result;
  };
}

// SEAM: the deploy code's classification of dial failures, by error text.
bool sshNotReachableYet(const std::exception& e) {
  const std::string text = e.what();
  auto has = [&text](const char* s) { return text.find(s) != std::string::npos; };
  // Refusals are tested first, because one text can match both lists: "handshake failed: unable to
  // authenticate" must give false, although "handshake failed" alone gives true.
  if (has("host key mismatch") || has("unable to authenticate")) return false;
  return has("dial tcp") || has("handshake failed") || has("connection reset") || has("connection refused");
}

}  // namespace dz::commands::stacks
