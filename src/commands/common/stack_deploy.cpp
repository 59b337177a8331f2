#include "commands/common/stack_deploy.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "commands/common/ssh_identity.hpp"
#include "commands/common/ssh_wait.hpp"
#include "deploy/image_transfer.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/visible.hpp"

namespace dz::commands {

SSHStackMachine::SSHStackMachine(const Context& ctx, config::Config& cfg, const api::Client& client, int64_t companyID,
                                 int64_t stackID, bool insecureSkipHostKey)
    : ctx_(ctx), cfg_(cfg), client_(client), companyID_(companyID), stackID_(stackID), insecure_(insecureSkipHostKey) {}

deploy::Endpoint SSHStackMachine::waitForEndpoint(std::chrono::nanoseconds limit) {
  api::VMSSH ssh = waitForSSH(ctx_, client_, companyID_, stackID_, limit);
  return deploy::Endpoint{ssh.Hostname, static_cast<int>(ssh.Port), ssh.Username};
}

void SSHStackMachine::transferImage(const deploy::Endpoint& ep, const std::string& tag, bool sleepy) {
  deploy::exportImageWithRetry(ctx_, stackSshTarget(ctx_, cfg_, ep.host, ep.port, ep.user, insecure_), tag,
                               sleepy ? deploy::kSleepyTransferWindow : deploy::kAwakeTransferWindow);
}

sshx::Client SSHStackMachine::connect(const deploy::Endpoint& ep) {
  return sshx::Dial(ep.host, ep.user, ep.port, cfg_.SSH.PrivateKeyOpenSSH, knownHostKey(cfg_, ep.host, ep.port),
                    insecure_, updateKnownHostKey(ctx_, cfg_, ep.host, ep.port));
}

namespace {

void status(std::ostream& out, const std::string& label, std::string_view text) {
  out << "    " << label << " " << text << "\n";
  out.flush();
}

}  // namespace

void TerminalDeployReporter::step(std::string_view title) {
  *ctx_.out << term::stepLabel(title) << "\n";
  ctx_.out->flush();
}

void TerminalDeployReporter::done(std::string_view text) { status(*ctx_.out, term::okLabel(), text); }

void TerminalDeployReporter::skipped(std::string_view text) { status(*ctx_.out, term::skipLabel(), text); }

void TerminalDeployReporter::failed(std::string_view text) {
  ctx_.out->flush();
  status(*ctx_.err, term::errLabel(), text);
}

void TerminalDeployReporter::warning(std::string_view text) {
  ctx_.out->flush();
  *ctx_.err << fmt::format("    {} {}\n", term::warnLabel(), text);
}

void TerminalDeployReporter::notice(std::string_view text) { status(*ctx_.out, term::yellow("!"), text); }

// Each piece of `text` split at "\n" as one line (an empty text is one
// empty piece), control, C1 and bidi characters escaped so remote output
// cannot drive the terminal.
void TerminalDeployReporter::remoteOutput(std::string_view stream, const std::string& text) {
  ctx_.out->flush();
  for (const auto& piece : split(text, '\n'))
    *ctx_.err << "[" << stream << "] " << term::visible(piece, {.keepTabs = true}) << "\n";
}

void TerminalDeployReporter::finished(const std::vector<std::string>& addresses, const std::string& pushCommand) {
  *ctx_.out << "\n";
  step("Stack details");
  if (!addresses.empty()) {
    *ctx_.out << "Deployed URLs:\n";
    for (const auto& d : addresses) *ctx_.out << "  https://" << term::shownText(d) << "\n";
    *ctx_.out << "\n";
  }
  *ctx_.out << "Done. To deploy new changes, run:\n  " << pushCommand << "\n";
}

}  // namespace dz::commands
