/*
 * Makes a stack question whose input ends early fail with an error naming it: both helpers pass
 * their terminal read to endOfInputIsError, whose catch block calls throwNoAnswer.
 */
#include "commands/stacks/ask.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "term/prompt.hpp"

namespace dz::commands::stacks {

void throwNoAnswer(std::string_view question) {
  // Must run while the EOFError is being handled, since std::current_exception() is null outside a
  // catch block.
  throw Error(fmt::format("no answer to {}: standard input ended (run in a terminal, or pass the flags that settle it)",
                          quote(trimSpace(question))),
              std::current_exception());
}

std::string askLine(const Context& ctx, std::string_view question) {
  return endOfInputIsError(question, [&] { return term::ReadLine(ctx); });
}

size_t askSelect(const Context& ctx, std::string_view title, const std::vector<std::string>& items) {
  return endOfInputIsError(title, [&] { return term::SelectItem(ctx, title, items); });
}

}  // namespace dz::commands::stacks
