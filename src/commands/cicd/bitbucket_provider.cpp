#include "commands/cicd/bitbucket_provider.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>

#include "base/strings.hpp"
#include "deploy/pipeline/bitbucket_pipeline.hpp"
#include "deploy/pipeline/records.hpp"
#include "deploy/pipeline/secret_names.hpp"
#include "deploy/pipeline/validate.hpp"
#include "forge/bitbucket.hpp"
#include "forge/github.hpp"
#include "term/prompt.hpp"

namespace dz::commands::cicd {

using deploy::bitbucketRunnerLabels;
using deploy::cicdPullEndpointSecret;
using deploy::registryHostOf;
using deploy::validateCICDImage;

namespace {
const std::string kPackagesHost(forge::kBitbucketPackagesHost);
}  // namespace

BitbucketCICDProvider::BitbucketCICDProvider(CICDRepository repo, std::string apiBaseURL)
    : repo_(std::move(repo)), apiBaseURL_(std::move(apiBaseURL)) {}

std::string BitbucketCICDProvider::apiBase(const Context& ctx) const {
  return apiBaseURL_.empty() ? forge::bitbucketAPIBase(ctx) : apiBaseURL_;
}

std::string BitbucketCICDProvider::ManualTriggerHint() const {
  return "Or run the talvo-deploy custom pipeline manually in Bitbucket Pipelines.";
}

std::string BitbucketCICDProvider::Notes() const { return "Enable Bitbucket Pipelines for this repository."; }

CICDCredentials BitbucketCICDProvider::Authenticate(const Context& ctx, config::Config&, bool noInput) const {
  std::string token = trimSpace(ctx.env.get("BITBUCKET_TOKEN"));
  if (token.empty() && !noInput) {
    *ctx.out << "Create a scoped Atlassian API token at https://" << forge::kAtlassianIdentityHost
             << "/manage-profile/security/api-tokens with read:repository:bitbucket, read:pipeline:bitbucket and "
                "admin:pipeline:bitbucket. Repository admin access is required. Add read:runner:bitbucket for "
                "runner discovery and read:package:bitbucket for native registry pulls.\n";
    token = trimSpace(term::ReadSecret(ctx, "Bitbucket API token: "));
  }
  if (token.empty()) throw Error("set BITBUCKET_TOKEN or run setup-cicd interactively");
  forge::BitbucketClient client(apiBase(ctx), token);
  client.GetRepository(repo_.Slug);
  withContext("read repository pipeline variables", [&] { client.ListVariables(repo_.Slug); });
  // The token is used for this run only and never written anywhere.
  return {"", token, "BITBUCKET_TOKEN"};
}

std::string BitbucketCICDProvider::TokenAdvice(const CICDRepository&) const {
  return fmt::format(
      "make a scoped API token at https://{}/manage-profile/security/api-tokens with read:repository:bitbucket, "
      "read:pipeline:bitbucket and admin:pipeline:bitbucket (and read:package:bitbucket for native Packages) on an "
      "account with admin access to the repository, and pass it in BITBUCKET_TOKEN",
      forge::kAtlassianIdentityHost);
}

CICDRegistry BitbucketCICDProvider::ConfigureRegistry(const Context& ctx, const CICDRepository& repo,
                                                      const CICDCredentials& creds, const SetupCICDOpts& opts) const {
  std::string image = opts.Image;
  if (image.empty() && !opts.NoInput) {
    size_t choice = term::SelectItem(
        ctx, "Where should pipeline images be published?",
        {"Bitbucket Packages (requires enabled Packages and pre-created images)", "External container registry"});
    if (choice == 1) {
      term::Promptf(ctx, "Full image name without tag (registry/namespace/image): ");
      image = trimSpace(term::ReadLine(ctx));
      if (image.empty()) throw Error("image name is required");
    }
  }
  if (image.empty()) image = kPackagesHost + "/" + toLower(repo.Slug);

  validateCICDImage(image);
  const std::string host = registryHostOf(image);
  const bool native = host == kPackagesHost;
  if (native) {
    if (std::count(image.begin(), image.end(), '/') != 2)
      throw Error("Bitbucket Packages images must use " + kPackagesHost + "/workspace/package");
    const std::string workspace = toLower(split(repo.Slug, '/').front());
    if (!startsWith(image, kPackagesHost + "/" + workspace + "/"))
      throw Error("native Bitbucket image must belong to the repository's workspace");
  }

  std::string user = opts.RegistryUser;
  if (user.empty()) user = ctx.env.get("REGISTRY_USER");
  if (user.empty() && native) user = ctx.env.get("BITBUCKET_EMAIL");
  std::string token = ctx.env.get("REGISTRY_TOKEN");
  std::string note = "REGISTRY_TOKEN";
  if (token.empty() && native) {
    token = creds.Token;
    note = "the API token from BITBUCKET_TOKEN (it needs read:package:bitbucket)";
  }

  if (trimSpace(user).empty() && !opts.NoInput) {
    term::Promptf(ctx, native ? "Atlassian account email for Talvo registry pulls: " : "Registry username: ");
    user = term::ReadLine(ctx);
  }
  if (trimSpace(token).empty() && !opts.NoInput) token = term::ReadSecret(ctx, "Registry token/password: ");
  user = trimSpace(user);
  token = trimSpace(token);
  if (user.empty() || token.empty())
    throw Error(
        "provide --registry-user (or REGISTRY_USER / BITBUCKET_EMAIL for native Packages) and REGISTRY_TOKEN "
        "(native Packages can reuse BITBUCKET_TOKEN)");
  return {image, host, user, token, native, note};
}

void BitbucketCICDProvider::ValidateImages(const Context& ctx, const CICDPlan& plan, const CICDRegistry& registry,
                                           const SetupCICDOpts& opts) const {
  if (!registry.Native) return;
  std::vector<std::string> packages;
  if (plan.Multi) {
    for (const auto& im : plan.Images)
      packages.push_back(forge::shownText(registry.Image + (im.Name.empty() ? "" : "-" + im.Name)));
  } else {
    packages.push_back(forge::shownText(registry.Image));
  }
  *ctx.out << fmt::format(
      "Bitbucket Packages must be enabled (eligible monthly Standard/Premium team workspace linked to an Atlassian "
      "organization). Create these image packages and link them to this repository before the first build:\n"
      "  {}\n",
      join(packages, "\n  "));
  if (opts.BitbucketPackagesReady) return;
  if (opts.NoInput)
    throw Error(
        "confirm native Packages eligibility and pre-created image packages with --bitbucket-packages-ready, or use "
        "--image for an external registry");
  term::Promptf(ctx, "Are Packages enabled and all listed image packages created and linked? [y/N] ");
  std::string answer = toLower(trimSpace(term::ReadLine(ctx)));
  if (answer != "y") throw Error("create the image packages, then rerun setup-cicd, or select an external registry");
}

void BitbucketCICDProvider::SetSecrets(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                                       const std::string& pullEndpoint, const CICDRegistry& registry,
                                       const std::string& target) const {
  std::map<std::string, std::string> values{{cicdPullEndpointSecret(target), pullEndpoint}};
  // Native Packages need nothing more: the pipeline logs in with the
  // credentials Bitbucket gives every step.
  if (!registry.Native) {
    values["REGISTRY_USER"] = registry.Username;
    values["REGISTRY_TOKEN"] = registry.Token;
  }
  forge::BitbucketClient(apiBase(ctx), creds.Token).SetVariables(repo.Slug, values);
}

CICDRunner BitbucketCICDProvider::SelectRunner(const Context& ctx, const CICDRepository& repo,
                                               const CICDCredentials& creds, const std::string& runner,
                                               bool noInput) const {
  if (runner == "cloud" || (runner.empty() && noInput)) return {{}, true};
  if (!runner.empty()) return {bitbucketRunnerLabels(split(runner, ',')), false};

  // Listing never fails the choice: hosted runners and manual labels stay.
  forge::BitbucketRunnerList listed;
  try {
    listed = forge::BitbucketClient(apiBase(ctx), creds.Token).ListRunners(repo.Slug);
  } catch (const Error& e) {
    listed.Error = e.what();
  }
  if (!listed.Error.empty())
    *ctx.err << "Could not list self-hosted Bitbucket runners: " << forge::shownText(listed.Error) << "\n";
  std::vector<std::string> items{"Atlassian-hosted Linux runner (cloud)"};
  std::vector<std::vector<std::string>> choices;
  for (const auto& r : listed.Runners) {
    std::vector<std::string> labels;
    try {
      labels = bitbucketRunnerLabels(r.Labels);
    } catch (const Error&) {
      continue;  // not a runner this pipeline can use
    }
    items.push_back(
        fmt::format("{} ({}): {}", forge::shownText(r.Name), forge::shownText(r.Stage), join(labels, ", ")));
    choices.push_back(std::move(labels));
  }
  items.push_back("Enter Linux Docker runner labels manually");

  size_t picked = term::SelectItem(ctx, "Where should Bitbucket Pipelines run?", items);
  if (picked == 0) return {{}, true};
  if (picked <= choices.size()) return {choices[picked - 1], false};
  term::Promptf(ctx, "Runner labels (comma-separated; self.hosted and linux are added): ");
  std::string answer = trimSpace(term::ReadLine(ctx));
  if (answer.empty()) throw Error("runner labels are required");
  return {bitbucketRunnerLabels(split(answer, ',')), false};
}

std::string BitbucketCICDProvider::RenderWorkflow(const CICDWorkflow& wf) const { return renderBitbucketPipeline(wf); }

}  // namespace dz::commands::cicd
