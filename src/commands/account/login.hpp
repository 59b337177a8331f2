#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.hpp"
#include "cli/command.hpp"

namespace dz::commands {

struct loginCredential {
  std::string token;  // secret: never print
  int64_t tokenID = 0;
};

// Asked when no browser could be started, while the loopback listener
// still waits: given the failure ("open browser: …") and the line with the
// address to open by hand, reads a pasted token until `wake` becomes
// readable (the callback arrived) or the deadline passes; nullopt then.
using PasteWhileWaiting = std::function<std::optional<std::string>(
    const std::string& failure, const std::string& visit, int wake, std::chrono::steady_clock::time_point deadline)>;

// Opens the platform's CLI-login page and waits for its redirect to a
// loopback listener; exchanges the code it brings (PKCE, S256). When no
// browser starts, `paste` (if given) runs while the listener keeps
// waiting, and a pasted token wins if it comes first; without it the
// failure is thrown.
loginCredential browserLogin(const Context& ctx, const std::string& baseURL,
                             std::chrono::seconds limit = std::chrono::seconds(300),
                             const PasteWhileWaiting& paste = {});

std::unique_ptr<cli::Command> NewLoginCmd();
std::unique_ptr<cli::Command> NewLogoutCmd();

// Base URLs compared as the platform sees them: trailing "/" removed,
// scheme and host lower-cased.
std::string normalizedBaseURL(const std::string& url);

}  // namespace dz::commands
