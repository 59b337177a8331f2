#include "commands/common/resource_domains.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "term/prompt.hpp"

namespace dz::commands {

std::string normalizeResourceDomain(std::string_view domain) {
  std::string s = trimSpace(domain);
  size_t b = s.find_first_not_of('.');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of('.');
  return toLower(s.substr(b, e - b + 1));
}

bool confirmResourceDomain(const Context& ctx, const std::string& question) {
  return term::AskYesNo(ctx, question + " [y/N]: ", term::YesAnswers::YOrYesAnyCase);
}

Error missingProxySetting(const cli::Command& cmd) {
  return Error(fmt::format("specify a proxy setting; see {} --help", cmd.path()));
}

}  // namespace dz::commands
