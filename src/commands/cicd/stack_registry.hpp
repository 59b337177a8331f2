#pragma once
// The access step of setup-cicd: the pull endpoint (and registry login)
// as the forge's secrets, and the registry's pull credentials on the
// stack, sent again whenever the token given to the stack changes.
#include <string>

#include "api/client.hpp"
#include "base/context.hpp"
#include "commands/cicd/provider.hpp"
#include "config/config.hpp"
#include "state/state.hpp"

namespace dz::commands::cicd {

struct AccessStep {
  const CICDProvider& provider;
  const CICDRepository& repo;
  const CICDCredentials& creds;
  const CICDRegistry& registry;
  std::string pullEndpoint;
  std::string targetName;
  const api::Client& client;
  const state::State& target;
  bool force = false;  // --force-registry-setup
};

// Stores the secrets, then adds, replaces or keeps the stack's registry
// entry and says in one line which token the platform pulls with.
void configureAccess(const Context& ctx, config::Config& cfg, const AccessStep& step);

}  // namespace dz::commands::cicd
