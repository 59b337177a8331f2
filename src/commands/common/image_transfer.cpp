#include "commands/common/image_transfer.hpp"

#include "base/error.hpp"
#include "base/strings.hpp"
#include "sshx/quote.hpp"

namespace dz::commands {

void exportImage(const Context&, config::Config&, const std::string&, int, const std::string&, const std::string&,
                 bool) {
  throw Error("export image: not implemented yet");
}

void exportImageWithRetry(const Context& ctx, config::Config& cfg, const std::string& host, int port,
                          const std::string& user, const std::string& tag, bool insecure, std::chrono::nanoseconds) {
  exportImage(ctx, cfg, host, port, user, tag, insecure);
}

bool isRetryableTransferError(std::string_view) { return false; }

std::string parseLoadedImageRef(std::string_view) { throw Error("could not find loaded image reference"); }

std::vector<std::string> imageTagAliases(const std::string& tag) { return {tag}; }

std::string remoteRetagCommand(const std::string&, const std::vector<std::string>&) { return ""; }

std::vector<std::string> uniqueStrings(const std::vector<std::string>& items) { return items; }

std::string shellQuote(std::string_view s) { return sshx::shellEscape(s); }

}  // namespace dz::commands
