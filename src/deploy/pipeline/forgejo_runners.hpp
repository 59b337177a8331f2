#pragma once
// The runner labels a Forgejo Actions workflow may require.
#include <string>
#include <string_view>
#include <vector>

#include "deploy/pipeline/records.hpp"
#include "forge/forgejo.hpp"

namespace dz::deploy {

// Comma-separated runner labels: trimmed, checked, repeats dropped, in
// the order of first occurrence.
std::vector<std::string> forgejoRunnerLabels(std::string_view text);

// One menu entry per usable label, sorted by label, each naming the
// runners that carry it.
std::vector<CICDRunnerChoice> forgejoRunnerChoices(const std::vector<forge::ForgejoRunner>& runners);

}  // namespace dz::deploy
