/*
 * Searches an exception's chain for a forge status and, for three of them, throws a new Error that
 * joins a diagnosis, the provider's own token advice and the original message.
 */
#include "commands/cicd/forge_advice.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "forge/github.hpp"
#include "forge/json_api.hpp"

namespace dz::commands::cicd {

void rethrowWithForgeAdvice(const CICDProvider& provider, const CICDRepository& repo, std::exception_ptr error) {
  const auto* answer = findInChain<forge::ForgeStatusError>(error);
  // Failures without a forge status, such as a local one, go on unchanged.
  if (!answer) std::rethrow_exception(error);
  const std::string name = provider.Name();
  const std::string slug = forge::shownText(repo.Slug);
  std::string problem;
  switch (answer->status()) {
    case 401:
      problem = fmt::format("{} does not accept the token (it is wrong, expired or revoked)", name);
      break;
    case 403:
      problem = fmt::format("{} refuses the token: it lacks a scope or admin access to {}", name, slug);
      break;
    case 404:
      problem = fmt::format(
          "{} shows no repository {} to the token: check the origin remote, or the token lacks access", name, slug);
      break;
    default:
      std::rethrow_exception(error);
  }
  // The original exception is handed on as well, so its details stay with the new one.
  throw Error(fmt::format("{}; {} ({})", problem, provider.TokenAdvice(repo), errorMessage(error)), error);
}

}  // namespace dz::commands::cicd
