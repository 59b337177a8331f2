#pragma once
// Moving a locally built image to a stack machine without a registry: the
// engine's `save` stream is piped over SSH into `docker load` there, and the
// loaded image is then tagged with every name the compose file may use.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "sshx/client.hpp"

namespace dz::deploy {

// How long exportImageWithRetry keeps trying to reach a stack machine.
inline constexpr std::chrono::seconds kAwakeTransferWindow{60};
inline constexpr std::chrono::seconds kSleepyTransferWindow{180};
// Pause between two attempts.
inline constexpr std::chrono::seconds kTransferRetryPause{5};

// A stack machine's SSH endpoint and what its connection is trusted with.
struct SshTarget {
  std::string host;
  int port = 22;
  std::string user;
  std::string privateKey;       // OpenSSH text of the client's identity
  std::string expectedHostKey;  // the recorded key; empty on first use
  bool insecure = false;        // any host key accepted, none recorded
  sshx::NewKeyFunc onNewKey;    // records a key accepted on first use
};

// Streams `tag` from the selected engine into `docker load` on the target
// and tags the loaded image with imageTagAliases(tag).
// Remote output goes to the command's streams as it comes; while the image
// streams, a progress line is kept on standard error when that is a
// terminal. Errors: "ssh dial: %w", "docker save: %w", "remote docker load:
// %w", "docker save wait: %w", "parse docker load output: %w", "remote
// docker tag: %w[: output]"; a stream that could not be made ends with why
// ("read image stream: ...", "image archive: ...", "compress: ...") rather
// than with the load's complaint about the cut stream. The connection, the
// save process and the stream's thread are ended before it returns, on
// every path.
void exportImage(const Context& ctx, const SshTarget& target, const std::string& tag);

// exportImage, tried again every 5 seconds (with "    SSH not ready yet
// (attempt %d, retrying in 5s)..." on standard output) while the failure
// is one of reaching the machine and `window` has not passed.
void exportImageWithRetry(const Context& ctx, const SshTarget& target, const std::string& tag,
                          std::chrono::nanoseconds window);

// Whether exportImageWithRetry tries again after this failure text.
bool isRetryableTransferError(std::string_view message);

}  // namespace dz::deploy
