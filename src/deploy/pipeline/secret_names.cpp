/*
 * Encodes target names reversibly, so two different targets do not share a suffix.
 */
#include "deploy/pipeline/secret_names.hpp"

#include <fmt/format.h>

namespace dz::deploy {

std::string cicdTargetSuffix(std::string_view target) {
  std::string out;
  // The underscore is escaped as well, since it introduces the escapes.
  for (unsigned char c : target) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
      out += static_cast<char>(c);
    else
      out += fmt::format("_{:02X}", c);
  }
  return out;
}

std::string cicdPullEndpointSecret(std::string_view target) {
  if (target.empty() || target == "default") return "PULL_ENDPOINT";
  std::string suffix;
  // Upper-casing causes no clashes, because capitals are already escaped: "prod" gives "PROD",
  // "Prod" gives "_50ROD".
  for (char c : cicdTargetSuffix(target)) {
    if (c == '-')
      suffix += "_2D";
    else
      suffix += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return "PULL_ENDPOINT_" + suffix;
}

}  // namespace dz::deploy
