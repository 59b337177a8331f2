#include "term/end_of_input.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"

namespace dz::term {

std::string endOfInputMessage(std::string_view question, std::string_view flag, std::string_view command) {
  std::string what = question.empty() ? "a question" : quote(trimSpace(question));
  if (!flag.empty()) return fmt::format("standard input ended at {}; pass {} to answer it", what, flag);
  return fmt::format("standard input ended at {}; run {} in a terminal", what, quote(command));
}

}  // namespace dz::term
