#pragma once
#include <memory>
#include <string>

#include "api/records.hpp"
#include "cli/command.hpp"

namespace dz::commands::apps {

// `apps` (alias `app`) and everything under it.
std::unique_ptr<cli::Command> NewAppsCmd();

std::unique_ptr<cli::Command> NewAppListCmd();
std::unique_ptr<cli::Command> NewAppInfoCmd();
// Ends the process with a remote command's non-zero status itself.
std::unique_ptr<cli::Command> NewAppSSHCmd();

struct AppEndpoint {
  std::string host;
  int port = 0;
  std::string user;
};

// The first SSH access entry with a host and a port; its user, or the
// app's internal name. Throws "app has no SSH endpoint yet".
AppEndpoint appSSHEndpoint(const api::App& app);

// Outside text with control characters written as \xNN, so a name cannot
// move the cursor or change colours.
std::string printable(const std::string& s);

}  // namespace dz::commands::apps
