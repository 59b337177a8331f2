// Feeds an `origin` remote URL, a --git-url value and a provider hint (the
// input's first three lines) to the forge detection (parseCICDRemote),
// and the rest of the input as a server's front page to the Forgejo check
// (hasForgejoMetadata). Checks that only our errors escape and that a
// detected repository has an https web base without user information or a
// trailing slash and an owner/repository slug without empty parts.
#include <string>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "deploy/pipeline/remote.hpp"
#include "forge/forgejo_detect.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = dz::fuzz::fields(dz::fuzz::text(data, size), '\n', 4);
  (void)dz::forge::hasForgejoMetadata(f[3]);
  dz::deploy::CICDRepository repo;
  try {
    repo = dz::deploy::parseCICDRemote(f[0], f[1], f[2]);
  } catch (const dz::Error&) {
    return 0;
  }
  dz::fuzz::require(repo.BaseURL.rfind("https://", 0) == 0, "the web base is https");
  dz::fuzz::require(repo.BaseURL.back() != '/', "the web base has no trailing slash");
  const std::string_view host = std::string_view(repo.BaseURL).substr(8);
  dz::fuzz::require(host.substr(0, host.find('/')).find('@') == std::string_view::npos,
                    "no user information in the web base");
  dz::fuzz::require(dz::fuzz::noControls(repo.BaseURL) && dz::fuzz::noControls(repo.Slug), "no control characters");
  const auto parts = dz::split(repo.Slug, '/');
  dz::fuzz::require(parts.size() >= 2, "the slug has an owner and a repository");
  for (const auto& p : parts) dz::fuzz::require(!p.empty(), "no empty slug part");
  return 0;
}
