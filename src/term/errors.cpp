#include "term/errors.hpp"

#include <fmt/format.h>

#include "term/color.hpp"
#include "term/output.hpp"
#include "term/visible.hpp"

namespace dz {

SSHExitError::SSHExitError(int code) : Error(fmt::format("remote command exited with status {}", code)), code_(code) {}

PrettyError newPrettyError(const std::string& title, const std::vector<std::string>& details) {
  using namespace term;
  // Titles and values often quote outside text.
  std::string msg = "\n  " + red(bold("✗")) + "  " + bold(visible(title)) + "\n";
  for (size_t i = 0; i + 1 < details.size(); i += 2)
    msg += "     " + padRight(dim(details[i] + ":"), 10) + " " + visible(details[i + 1]) + "\n";
  return PrettyError(msg);
}

}  // namespace dz
