#pragma once
// Turns a forge's 401, 403 and 404 answers into what is wrong and how to
// mend it: where to make a token, with which scopes, and how to pass it.
#include <exception>
#include <utility>

#include "commands/cicd/provider.hpp"

namespace dz::commands::cicd {

// Rethrows `error`; when its chain holds a forge answer of 401, 403 or
// 404, wrapped in a message that says so and gives the provider's advice.
[[noreturn]] void rethrowWithForgeAdvice(const CICDProvider& provider, const CICDRepository& repo,
                                         std::exception_ptr error);

// Runs f(); its failures pass through rethrowWithForgeAdvice.
template <class F>
auto withForgeAdvice(const CICDProvider& provider, const CICDRepository& repo, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    rethrowWithForgeAdvice(provider, repo, std::current_exception());
  }
}

}  // namespace dz::commands::cicd
