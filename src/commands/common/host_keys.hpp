#pragma once
// Comparing the host key a stack machine presents now with the one the
// configuration recorded for its endpoint, and the advice that records a
// replaced key.
#include <chrono>
#include <string>

#include "config/config.hpp"

namespace dz::commands {

struct HostKeyComparison {
  std::string address;               // "host:port"
  std::string recorded;              // empty when nothing is recorded
  std::string presented;             // authorized-keys form
  std::string recordedFingerprint;   // empty when nothing is recorded
  std::string presentedFingerprint;  // "SHA256:..."
  bool matches() const { return !recorded.empty() && recorded == presented; }
};

// Asks host:port for its key (no login) within `timeout` for the
// connection and again for the key exchange. Throws the transport's
// "dial tcp ..." or "handshake failed: ..." errors.
HostKeyComparison compareHostKey(const config::Config& cfg, const std::string& host, int port,
                                 std::chrono::milliseconds timeout);

// "dorezuze stacks trust-host-key --fingerprint <fp>[ --target <t>]".
std::string trustHostKeyCommand(const std::string& fingerprint, const std::string& targetFlag);

}  // namespace dz::commands
