#pragma once
// Where a repository lives on its forge, read from its `origin` remote.
#include <string_view>

#include "deploy/pipeline/records.hpp"

namespace dz::deploy {

// The forge web base URL and slug of an origin remote (any user name or
// password in it is dropped, never shown). `gitURL` (--git-url) replaces
// the web base; `providerHint` "gitlab" keeps every path segment in the
// slug, as GitLab groups nest.
CICDRepository parseCICDRemote(std::string_view origin, std::string_view gitURL, std::string_view providerHint);

}  // namespace dz::deploy
