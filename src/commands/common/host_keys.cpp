#include "commands/common/host_keys.hpp"

#include "base/strings.hpp"
#include "commands/common/display.hpp"
#include "commands/common/ssh_identity.hpp"
#include "sshx/client.hpp"
#include "sshx/fingerprint.hpp"

namespace dz::commands {

HostKeyComparison compareHostKey(const config::Config& cfg, const std::string& host, int port,
                                 std::chrono::milliseconds timeout) {
  HostKeyComparison c;
  c.address = sshx::joinHostPort(host, port);
  c.recorded = trimSpace(knownHostKey(cfg, host, port));
  sshx::DialOptions options;
  options.connectTimeout = timeout;
  options.handshakeTimeout = timeout;
  c.presented = trimSpace(sshx::PresentedHostKey(host, port, options));
  c.presentedFingerprint = sshx::HostKeyFingerprint(c.presented);
  if (!c.recorded.empty()) {
    try {
      c.recordedFingerprint = sshx::HostKeyFingerprint(c.recorded);
    } catch (const Error&) {
      c.recordedFingerprint = "(not a valid key)";
    }
  }
  return c;
}

std::string trustHostKeyCommand(const std::string& fingerprint, const std::string& targetFlag) {
  return commandWithTarget("dorezuze stacks trust-host-key --fingerprint " + fingerprint, targetFlag);
}

}  // namespace dz::commands
