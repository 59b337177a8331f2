#pragma once
// What every project command shares: the configuration and platform
// client, the --target flag, the check that the directory is bound to the
// right kind of service, and the completeness checks of stack targets.
#include <memory>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "base/context.hpp"
#include "cli/command.hpp"
#include "config/config.hpp"
#include "state/state.hpp"

namespace dz::commands {

struct ConfigAndClient {
  config::Config cfg;
  api::Client client;
};

// Loads the configuration (failing when not logged in) and builds a client
// for its base URL, or the default one; notices go to standard error.
ConfigAndClient loadConfigAndClient(const Context& ctx);

// A client for `baseURL` (empty: the default) with notices on stderr.
api::Client newClient(const Context& ctx, const std::string& baseURL, const std::string& token);

// --target, default empty.
void addTargetFlag(cli::Command& cmd, std::string* target);

// The state file of the working directory.
std::filesystem::path stateFilePath(const Context& ctx);
// The working directory's state file; its errors name it ".talvostate".
std::shared_ptr<state::File> loadStateFile(const Context& ctx);
// The selected target of the working directory's state file.
std::shared_ptr<state::State> loadTarget(const Context& ctx, const std::string& target);

// Claims an empty project for `kind`, or fails when it is bound to the
// other kind.
void ensureStateService(state::State& target, std::string_view kind);
void ensureFileService(state::File& file, std::string_view kind);
[[noreturn]] void throwServiceMismatch(const std::string& current, const std::string& requested);

// The stack target has company, stack and SSH endpoint.
void requireInitialized(state::State& target);
// The stack target has company and stack.
void requireStackConfigured(state::State& target);

}  // namespace dz::commands
