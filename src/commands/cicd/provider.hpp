#pragma once
// The forge-neutral side of `stacks setup-cicd`: the records that travel
// between the steps, the provider interface, reading the `origin` remote
// and choosing the provider, and the small helpers that providers and the
// workflow renderer share (target encoding, secret names, YAML quoting,
// label and image checks).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "config/config.hpp"
#include "http/client.hpp"

namespace dz::commands::cicd {

// The command's flags.
struct SetupCICDOpts {
  bool ForceRegistrySetup = false;
  bool NoInput = false;
  std::string Target;
  std::string Provider = "auto";
  std::string GitURL;
  std::string Runner;
  std::string Image;
  std::string RegistryUser;
  std::string Branch = "main";
  bool BitbucketPackagesReady = false;
};

struct CICDRepository {
  std::string BaseURL;  // forge web base, no trailing "/"; may hold a port and sub-path
  std::string Slug;     // owner/repository (GitLab: the full project path)
};

struct CICDCredentials {
  std::string Username;
  std::string Token;  // secret
};

struct CICDRegistry {
  std::string Image;  // image base name without a tag
  std::string Host;   // registry host (and port)
  std::string Username;
  std::string Token;  // secret
  bool Native = false;
};

struct CICDTrigger {
  std::string ID;  // push, release, tags or skip
  std::string Description;
};

struct CICDRunner {
  std::vector<std::string> Labels;
  bool Cloud = false;
};

struct CICDRunnerChoice {
  std::string Label;
  std::string Description;
};

// One image the pipeline builds, as the build plan describes it.
struct CICDImage {
  std::string Name;        // empty for the single image
  std::string Tag;         // local tag, e.g. "app-web:latest"
  std::string Context;     // build context ("" falls back to Dir, then ".")
  std::string Dockerfile;  // may be empty
  std::string Dir;
};

// The build plan as the pipeline sees it.
struct CICDPlan {
  bool Multi = false;
  std::vector<CICDImage> Images;
};

struct CICDWorkflow {
  std::string Target;  // "default" when none is named
  std::string Image;   // the registry image base
  const CICDPlan* Plan = nullptr;
  CICDTrigger Trigger;
  std::string Branch;
  CICDRunner Runner;
  CICDRegistry Registry;
};

class CICDProvider {
 public:
  virtual ~CICDProvider() = default;
  // Obtains and verifies a forge token; may save it in `cfg`'s file.
  virtual CICDCredentials Authenticate(const Context& ctx, config::Config& cfg, bool noInput) const = 0;
  virtual CICDRegistry ConfigureRegistry(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                                         const SetupCICDOpts& opts) const = 0;
  virtual std::string ManualTriggerHint() const = 0;
  virtual std::string Name() const = 0;
  virtual std::string Notes() const = 0;
  virtual std::string RenderWorkflow(const CICDWorkflow& wf) const = 0;
  virtual CICDRunner SelectRunner(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                                  const std::string& runner, bool noInput) const = 0;
  virtual void SetSecrets(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                          const std::string& pullEndpoint, const CICDRegistry& registry,
                          const std::string& target) const = 0;
  // Menu order; the first is the default and always "push".
  virtual std::vector<CICDTrigger> Triggers() const = 0;
  // May print and ask (Bitbucket's Packages confirmation), hence ctx.
  virtual void ValidateImages(const Context& ctx, const CICDPlan& plan, const CICDRegistry& registry,
                              const SetupCICDOpts& opts) const = 0;
  // Relative path of the pipeline file for the target.
  virtual std::string WorkflowPath(const std::string& target) const = 0;
};

// Hosts of the outside services, kept in one place.
namespace hosts {
inline constexpr std::string_view kGitHubWeb = "github.com";
inline constexpr std::string_view kGitLab = "gitlab.com";
inline constexpr std::string_view kBitbucketWeb = "bitbucket.org";
inline constexpr std::string_view kBitbucketAltSSH = "altssh.bitbucket.org";
inline constexpr std::string_view kForgejoCode = "code.forgejo.org";
inline constexpr std::string_view kDockerHub = "docker.io";
}  // namespace hosts

// The triggers of Actions-style forges and of GitLab/Bitbucket.
std::vector<CICDTrigger> actionsTriggers();
std::vector<CICDTrigger> tagTriggers();

struct DetectedRepository {
  CICDRepository repo;
  std::unique_ptr<CICDProvider> provider;
};

// Reads `git remote get-url origin` in the working directory, parses it
// and chooses the provider.
// Runs git in the project directory and returns its standard output;
// failures are wrapped with `what`.
std::string gitOutput(const Context& ctx, const std::vector<std::string>& args, std::string_view what);

DetectedRepository detectCICDProvider(const Context& ctx, const SetupCICDOpts& opts);

// The forge web base URL and slug of an origin remote (any user name or
// password in it is dropped, never shown).
CICDRepository parseCICDRemote(std::string_view origin, std::string_view gitURL, std::string_view providerHint);

// By the provider name (empty or "auto": by host, then a Forgejo probe).
std::unique_ptr<CICDProvider> selectCICDProvider(const Context& ctx, const CICDRepository& repo,
                                                 std::string_view providerName);

// Whether the server's front page names itself Forgejo.
bool DetectForgejo(const Context& ctx, std::string_view baseURL);
bool hasForgejoMetadata(std::string_view page);

// A client for a forge server: 30 s per request, answers cut at 1 MiB,
// redirects never followed (so credentials stay with the forge's origin).
// The token goes out as "Authorization: <prefix><token>" when a prefix is
// given, and not at all otherwise.
http::Client forgeHTTPClient(std::string_view baseURL, std::string token = "", std::string tokenPrefix = "");

// "staging" -> "staging", "Prod" -> "_50rod", "eu_west" -> "eu_5Fwest".
std::string cicdTargetSuffix(std::string_view target);
// PULL_ENDPOINT, or PULL_ENDPOINT_<suffix> upper-cased with "-" as "_2D".
std::string cicdPullEndpointSecret(std::string_view target);
// A double-quoted YAML scalar (a JSON string literal).
std::string yamlString(std::string_view s);
// `spaces` blanks before every line, empty lines included.
std::string indentCICDScript(std::string_view script, int spaces);
// Throws for empty labels, control characters and "${{".
void validateCICDRunnerLabel(std::string_view label);
// Throws unless a lowercase registry/namespace/image without tag.
void validateCICDImage(std::string_view image);

}  // namespace dz::commands::cicd
