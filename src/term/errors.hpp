#pragma once
#include <string>
#include <vector>

#include "base/error.hpp"

namespace dz {

// An error whose message is a ready-made block: a red cross, a bold title
// and aligned key/value details. The entry point prints it unchanged.
class PrettyError : public Error {
 public:
  explicit PrettyError(const std::string& rendered) : Error(rendered) {}
};

// A remote command's exit status, which becomes the process exit code.
class SSHExitError : public Error {
 public:
  explicit SSHExitError(int code);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// Renders the block; a trailing key without a value is dropped.
PrettyError newPrettyError(const std::string& title, const std::vector<std::string>& details);

template <class... S>
PrettyError NewPrettyError(const std::string& title, const S&... details) {
  return newPrettyError(title, std::vector<std::string>{std::string(details)...});
}

}  // namespace dz
