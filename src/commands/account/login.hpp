#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "cli/command.hpp"

namespace dz::commands {

struct loginCredential {
  std::string token;  // secret: never print
  int64_t tokenID = 0;
};

// Opens the platform's CLI-login page and waits for its redirect to a
// loopback listener; exchanges the code it brings (PKCE, S256).
loginCredential browserLogin(const Context& ctx, const std::string& baseURL,
                             std::chrono::seconds limit = std::chrono::seconds(300));

std::unique_ptr<cli::Command> NewLoginCmd();
std::unique_ptr<cli::Command> NewLogoutCmd();

// Base URLs compared as the platform sees them: trailing "/" removed,
// scheme and host lower-cased.
std::string normalizedBaseURL(const std::string& url);

}  // namespace dz::commands
