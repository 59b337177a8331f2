#pragma once
// The commands' side of a deployment: a stack machine reached with the
// user's SSH identity and remembered host keys, and a reporter writing the
// steps to the terminal.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "base/context.hpp"
#include "config/config.hpp"
#include "deploy/sequence.hpp"

namespace dz::commands {

class SSHStackMachine : public deploy::StackMachine {
 public:
  // `cfg` holds the key and the host keys; newly accepted ones are saved.
  SSHStackMachine(const Context& ctx, config::Config& cfg, const api::Client& client, int64_t companyID,
                  int64_t stackID, bool insecureSkipHostKey);

  deploy::Endpoint waitForEndpoint(std::chrono::nanoseconds limit) override;
  void transferImage(const deploy::Endpoint& ep, const std::string& tag, bool sleepy) override;
  sshx::Client connect(const deploy::Endpoint& ep) override;

 private:
  const Context& ctx_;
  config::Config& cfg_;
  const api::Client& client_;
  int64_t companyID_;
  int64_t stackID_;
  bool insecure_;
};

// Headings and "    <label> text" lines on standard output; failures and
// warnings on standard error, after standard output is flushed.
class TerminalDeployReporter : public deploy::DeployReporter {
 public:
  explicit TerminalDeployReporter(const Context& ctx) : ctx_(ctx) {}

  void step(std::string_view title) override;
  void done(std::string_view text) override;
  void skipped(std::string_view text) override;
  void failed(std::string_view text) override;
  void warning(std::string_view text) override;
  void notice(std::string_view text) override;
  void remoteOutput(std::string_view stream, const std::string& text) override;
  void finished(const std::vector<std::string>& addresses, const std::string& pushCommand) override;

 private:
  const Context& ctx_;
};

}  // namespace dz::commands
