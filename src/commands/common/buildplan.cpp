#include "commands/common/buildplan.hpp"

#include "base/error.hpp"

namespace dz::commands {

resolvedBuildPlan resolveBuildPlan(const Context&, state::State&, const deployOptions&) {
  throw Error("build plan: not implemented yet");
}
std::vector<std::string> findDockerfilesInSubdirsAt(const std::filesystem::path&, int) { return {}; }
std::string imageNameFromDir(std::string_view) { return kFallbackImageName; }
std::vector<std::string> dedupeImageNames(const std::vector<std::string>& names) { return names; }
std::vector<plannedImage> imagesFromDockerfiles(const std::vector<std::string>&) { return {}; }
std::vector<plannedImage> stateImagesToPlan(const std::vector<state::ImageEntry>&) { return {}; }
std::vector<state::ImageEntry> planToStateImages(const std::vector<plannedImage>&) { return {}; }
void clearMultiState(state::State&) {}
std::string shownText(std::string_view s) { return std::string(s); }
std::string planFingerprint(const buildPlan&) { return {}; }
bool confirmBuildPlan(const Context&, const buildPlan&, state::State*, bool) { return false; }

}  // namespace dz::commands
