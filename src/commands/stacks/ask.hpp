#pragma once
// Questions of the stack deployment commands. They read like the plain
// prompts, but input that ends before an answer (a closed pipe, an agent
// without a terminal) becomes an error that names the question, so a run
// never waits for an answer that cannot come.
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace dz::commands::stacks {

// Throws the error that names `question` when reading its answer hit the
// end of input.
[[noreturn]] void throwNoAnswer(std::string_view question);

// Runs f() (a question asked elsewhere); end of input becomes that error.
template <class F>
auto endOfInputIsError(std::string_view question, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const EOFError&) {
    throwNoAnswer(question);
  }
}

// One answer line (see term::ReadLine); `question` names it in the error.
std::string askLine(const Context& ctx, std::string_view question);

// term::SelectItem with the same end-of-input error.
size_t askSelect(const Context& ctx, std::string_view title, const std::vector<std::string>& items);

}  // namespace dz::commands::stacks
