#include "commands/apps/apps.hpp"

#include <fmt/format.h>

#include "base/error.hpp"

namespace dz::commands::apps {

std::unique_ptr<cli::Command> NewAppsCmd() {
  auto cmd = std::make_unique<cli::Command>("apps", "Manage Talvo applications");
  cmd->aliases = {"app"};
  cmd->add(NewAppListCmd());
  cmd->add(NewAppSSHCmd());
  cmd->add(NewAppInfoCmd());
  return cmd;
}

AppEndpoint appSSHEndpoint(const api::App& app) {
  for (const auto& a : app.SSHAccess) {
    if (a.Hostname.empty() || a.Port == 0) continue;
    return {a.Hostname, a.Port, a.Username.empty() ? app.InternalName : a.Username};
  }
  throw Error("app has no SSH endpoint yet");
}

std::string printable(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f)
      out += fmt::format("\\x{:02x}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

}  // namespace dz::commands::apps
