#pragma once
// How a deployment target shows in file and secret names: target names
// may hold any character, file names and forge variables may not.
#include <string>
#include <string_view>

namespace dz::deploy {

// "staging" -> "staging", "Prod" -> "_50rod", "eu_west" -> "eu_5Fwest".
std::string cicdTargetSuffix(std::string_view target);
// PULL_ENDPOINT, or PULL_ENDPOINT_<suffix> upper-cased with "-" as "_2D".
std::string cicdPullEndpointSecret(std::string_view target);

}  // namespace dz::deploy
