#include "commands/cicd/stack_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "api/stacks.hpp"
#include "base/error.hpp"
#include "commands/cicd/forge_advice.hpp"
#include "deploy/pipeline/stack_registry_memory.hpp"
#include "forge/github.hpp"
#include "term/color.hpp"
#include "term/output.hpp"

namespace dz::commands::cicd {

void configureAccess(const Context& ctx, config::Config& cfg, const AccessStep& s) {
  withForgeAdvice(s.provider, s.repo,
                  [&] { s.provider.SetSecrets(ctx, s.repo, s.creds, s.pullEndpoint, s.registry, s.targetName); });
  const CICDRegistry& registry = s.registry;
  if (registry.Token.empty()) throw Error("registry token required");
  std::vector<std::string> hosts;
  try {
    hosts = api::ListStackRegistries(s.client, s.target.CompanyID, s.target.StackID);
  } catch (...) {
    rethrowWithContext("list stack registries");
  }
  // The platform never shows the password it holds: what this program
  // gave it last is remembered as a fingerprint.
  const std::string key =
      deploy::stackRegistryKey(s.client.baseURL(), s.target.CompanyID, s.target.StackID, registry.Host);
  const std::string fingerprint = deploy::registryTokenFingerprint(registry.Token);
  const bool listed = std::find(hosts.begin(), hosts.end(), registry.Host) != hosts.end();
  auto remembered = cfg.StackRegistryTokens.find(key);
  const bool same = remembered != cfg.StackRegistryTokens.end() && remembered->second == fingerprint;

  std::string change;
  if (listed && same && !s.force) {
    change = "unchanged";
  } else {
    if (listed) api::DeleteStackRegistry(s.client, s.target.CompanyID, s.target.StackID, registry.Host);
    api::AddStackRegistry(s.client, s.target.CompanyID, s.target.StackID, registry.Host, registry.Username,
                          registry.Token);
    change = !listed ? "added" : same ? "replaced" : "updated with the current token";
    try {
      config::Update(ctx.env, [&](config::Config& c) { c.StackRegistryTokens[key] = fingerprint; });
    } catch (...) {
      rethrowWithContext("remember the stack registry token");
    }
    cfg.StackRegistryTokens[key] = fingerprint;
  }
  const std::string with = registry.TokenNote.empty() ? "the registry token" : registry.TokenNote;
  *ctx.out << fmt::format("    {} Stack registry {} {}: the platform pulls as {} with {}\n", term::okLabel(),
                          forge::shownText(registry.Host), change, forge::shownText(registry.Username), with);
}

}  // namespace dz::commands::cicd
