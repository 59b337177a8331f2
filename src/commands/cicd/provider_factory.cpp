/*
 * Works out which forge the origin remote belongs to and builds the matching provider.
 * detectCICDProvider parses the remote into a repository record first, because selectCICDProvider
 * decides from that record's base URL. The choice walks a small table in order and takes the first
 * row that fits; no match, or an unknown name, ends in an error.
 */
#include "commands/cicd/provider_factory.hpp"

#include <fmt/format.h>

#include <functional>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "http/url_parts.hpp"
#include "commands/cicd/bitbucket_provider.hpp"
#include "commands/cicd/forgejo_provider.hpp"
#include "commands/cicd/git.hpp"
#include "commands/cicd/github_provider.hpp"
#include "commands/cicd/gitlab_provider.hpp"
#include "deploy/pipeline/remote.hpp"
#include "forge/forgejo_detect.hpp"

namespace dz::commands::cicd {

namespace {

// Builds the provider of a table row.
std::unique_ptr<CICDProvider> buildProvider(std::string_view row, const CICDRepository& repo) {
  if (row == "github") return std::make_unique<GitHubCICDProvider>();
  if (row == "gitlab") return std::make_unique<GitLabCICDProvider>(repo);
  if (row == "bitbucket") return std::make_unique<BitbucketCICDProvider>(repo);
  return std::make_unique<ForgejoCICDProvider>(repo.BaseURL);
}

}  // namespace

std::unique_ptr<CICDProvider> selectCICDProvider(const Context&, const CICDRepository& repo,
                                                 std::string_view providerName) {
  const bool any = providerName.empty() || providerName == "auto";
  struct Row {
    std::string_view name;
    // True lets a named provider skip detection, as self-managed hosts need. False keeps the host
    // check even when named, so "github" with another base URL ends in the error below.
    bool namedWithoutDetection;
    std::function<bool()> detect;
  };
  auto hostOf = [](const std::string& base) {
    URLParts u;
    return parseURL(base, u) ? toLower(u.hostname) : std::string();
  };
  // The first match wins. Forgejo stays last because its check is a probe, while the rows above it
  // only compare text.
  const Row rows[] = {
      {"gitlab", true, [&] { return hostOf(repo.BaseURL) == hosts::kGitLab; }},
      {"bitbucket", false, [&] { return repo.BaseURL == "https://" + std::string(hosts::kBitbucketWeb); }},
      {"github", false, [&] { return repo.BaseURL == "https://" + std::string(hosts::kGitHubWeb); }},
      {"forgejo", true, [&] { return forge::DetectForgejo(repo.BaseURL); }},
  };
  for (const auto& row : rows) {
    if (!any && providerName != row.name) continue;
    if (providerName == row.name && row.namedWithoutDetection) return buildProvider(row.name, repo);
    bool found = false;
    try {
      found = row.detect();
    } catch (...) {
      std::string cause = errorMessage(std::current_exception());
      // A failed check stops the search instead of counting as "not this forge", and the original
      // exception stays attached.
      throw Error(fmt::format("detect {}: {} (use --provider with --git-url if needed)", row.name, cause),
                  std::current_exception());
    }
    if (found) return buildProvider(row.name, repo);
  }
  throw Error(
      "unsupported CI provider or forge; use --provider github, --provider forgejo, --provider gitlab or "
      "--provider bitbucket");
}

DetectedRepository detectCICDProvider(const Context& ctx, const SetupCICDOpts& opts) {
  DetectedRepository d;
  d.repo = deploy::parseCICDRemote(gitOrigin(ctx), opts.GitURL, opts.Provider);
  d.provider = selectCICDProvider(ctx, d.repo, opts.Provider);
  return d;
}

}  // namespace dz::commands::cicd
