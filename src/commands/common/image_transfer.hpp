#pragma once
// Moving a locally built image to a stack machine without a registry: the
// engine's `save` stream is piped over SSH into `docker load` there, and the
// loaded image is then tagged with every name the compose file may use.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "config/config.hpp"

namespace dz::commands {

// How long exportImageWithRetry keeps trying to reach a stack machine.
inline constexpr std::chrono::seconds kAwakeTransferWindow{60};
inline constexpr std::chrono::seconds kSleepyTransferWindow{180};
// Pause between two attempts.
inline constexpr std::chrono::seconds kTransferRetryPause{5};

// Streams `tag` from the selected engine into `docker load` on
// user@host:port and tags the loaded image with imageTagAliases(tag).
// The host key is checked against (and, on first use, recorded in) `cfg`.
// Remote output goes to the command's streams as it comes; while the image
// streams, a progress line is kept on standard error when that is a
// terminal. Errors: "ssh dial: %w", "docker save: %w", "remote docker load:
// %w", "docker save wait: %w", "parse docker load output: %w", "remote
// docker tag: %w[: output]". The connection and the save process are ended
// before it returns, on every path.
void exportImage(const Context& ctx, config::Config& cfg, const std::string& host, int port, const std::string& user,
                 const std::string& tag, bool insecure);

// exportImage, tried again every 5 seconds (with "    SSH not ready yet
// (attempt %d, retrying in 5s)..." on standard output) while the failure
// is one of reaching the machine and `window` has not passed.
void exportImageWithRetry(const Context& ctx, config::Config& cfg, const std::string& host, int port,
                          const std::string& user, const std::string& tag, bool insecure,
                          std::chrono::nanoseconds window);

// Whether exportImageWithRetry tries again after this failure text.
bool isRetryableTransferError(std::string_view message);

// The reference after the last "Loaded image:" or "Loaded image ID:" line
// (lines trimmed). Throws "could not find loaded image reference".
std::string parseLoadedImageRef(std::string_view output);

// The tag and its other spelling for the engine: "app:1" also as
// "localhost/app:1", "localhost/app:1" also as "app:1"; a tag with a
// registry path only as itself.
std::vector<std::string> imageTagAliases(const std::string& tag);

// "sh -c '<set -e; docker tag ...; ...>'" tagging `ref` as each alias that
// differs from it; empty when there is none. Every name is quoted for the
// remote shell, so none is ever interpreted there.
std::string remoteRetagCommand(const std::string& ref, const std::vector<std::string>& aliases);

// The list without empty texts and repeats, first occurrences kept in order.
std::vector<std::string> uniqueStrings(const std::vector<std::string>& items);

// The text single-quoted for the remote POSIX shell.
std::string shellQuote(std::string_view s);

}  // namespace dz::commands
