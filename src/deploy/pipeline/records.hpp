#pragma once
// The records a forge pipeline is made from: the repository on the forge,
// the forge login, the registry the images go to, the trigger, the runner
// and the images of the build plan.
#include <string>
#include <string_view>
#include <vector>

namespace dz::deploy {

struct CICDRepository {
  std::string BaseURL;  // forge web base, no trailing "/"; may hold a port and sub-path
  std::string Slug;     // owner/repository (GitLab: the full project path)
};

struct CICDCredentials {
  std::string Username;
  std::string Token;        // secret
  std::string Source = {};  // where the token came from, for notes: "GITHUB_TOKEN", "your saved sign-in"
};

struct CICDRegistry {
  std::string Image;  // image base name without a tag
  std::string Host;   // registry host (and port)
  std::string Username;
  std::string Token;  // secret
  bool Native = false;
  // Which token the platform is given for pulls, and its scopes, e.g.
  // "your GitHub sign-in token (scopes repo read:packages)".
  std::string TokenNote = {};
};

struct CICDTrigger {
  std::string ID;  // push, release, tags, manual or skip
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

// Hosts of the outside services, kept in one place.
namespace hosts {
inline constexpr std::string_view kGitHubWeb = "github.com";
inline constexpr std::string_view kGitLab = "gitlab.com";
inline constexpr std::string_view kBitbucketWeb = "bitbucket.org";
inline constexpr std::string_view kBitbucketAltSSH = "altssh.bitbucket.org";
inline constexpr std::string_view kForgejoCode = "code.forgejo.org";
inline constexpr std::string_view kDockerHub = "docker.io";
}  // namespace hosts

// The registry host (and port) of an image name: up to its first "/".
std::string registryHostOf(std::string_view image);

// The triggers of Actions-style forges and of GitLab/Bitbucket, in menu
// order; the first is the default and always "push".
std::vector<CICDTrigger> actionsTriggers();
std::vector<CICDTrigger> tagTriggers();

}  // namespace dz::deploy
