#pragma once
// Which forge a repository is on, and its provider.
#include <memory>
#include <string_view>

#include "commands/cicd/provider.hpp"

namespace dz::commands::cicd {

struct DetectedRepository {
  CICDRepository repo;
  std::unique_ptr<CICDProvider> provider;
};

// Reads `git remote get-url origin` in the working directory, parses it
// and chooses the provider.
DetectedRepository detectCICDProvider(const Context& ctx, const SetupCICDOpts& opts);

// By the provider name (empty or "auto": by host, then a Forgejo probe).
std::unique_ptr<CICDProvider> selectCICDProvider(const Context& ctx, const CICDRepository& repo,
                                                 std::string_view providerName);

}  // namespace dz::commands::cicd
