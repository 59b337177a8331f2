#pragma once
// End of input met at a question: the one error form. Each question names,
// where it is asked, the flag that answers it without asking; the entry
// point turns the error into "standard input ended at …; pass --flag to
// answer it" (endOfInputMessage).
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace dz::term {

class EOFAtQuestion : public EOFError {
 public:
  // `question` as asked, empty for a yes/no confirmation (named "a
  // question"); `flag` ("--company") answers it, empty when none does.
  EOFAtQuestion(std::string question, std::string flag) : question_(std::move(question)), flag_(std::move(flag)) {}
  const std::string& question() const noexcept { return question_; }
  const std::string& flag() const noexcept { return flag_; }

 private:
  std::string question_;
  std::string flag_;
};

// "standard input ended at "<question>"; pass <flag> to answer it", or,
// without a flag, "…; run "<command>" in a terminal". An empty question
// is "a question".
std::string endOfInputMessage(std::string_view question, std::string_view flag, std::string_view command);

}  // namespace dz::term
