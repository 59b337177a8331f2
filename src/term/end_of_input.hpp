#pragma once
// End of input met by a picker: the EOFError that also names the picker,
// so the entry can tell the user which flag answers it.
#include <string>
#include <utility>

#include "base/error.hpp"

namespace dz::term {

class EOFAtQuestion : public EOFError {
 public:
  explicit EOFAtQuestion(std::string question) : question_(std::move(question)) {}
  const std::string& question() const noexcept { return question_; }

 private:
  std::string question_;
};

}  // namespace dz::term
