#include "commands/common/compose.hpp"

#include "base/error.hpp"

namespace dz::commands {

void ensureComposeFile(const Context&, bool) { throw Error("compose: not implemented yet"); }
std::vector<std::string> parseComposeServices(std::string_view) { return {}; }
std::string patchServiceImage(std::string_view content, std::string_view, std::string_view) {
  return std::string(content);
}
void fixComposeForPush(const Context&, bool) { throw Error("compose: not implemented yet"); }
std::string composeStubForPlan(const std::vector<plannedImage>&, std::string_view) { return {}; }
std::vector<plannedImage> missingTagsInCompose(std::string_view, const std::vector<plannedImage>&) { return {}; }
bool scanServiceProperty(std::string_view, std::string_view,
                         const std::function<bool(std::string_view, std::string_view)>&) {
  return false;
}
bool serviceHasBuildDirective(std::string_view, std::string_view) { return false; }
bool serviceHasImageDirective(std::string_view, std::string_view) { return false; }
bool serviceHasImage(std::string_view, std::string_view) { return false; }
std::string serviceWithPort80(std::string_view) { return {}; }
bool portMappingHasHost80(std::string_view) { return false; }
resolvedFrontend resolveFrontend(const Context&, const buildPlan&, state::State&, std::string_view,
                                 const deployOptions&) {
  throw Error("compose: not implemented yet");
}
bool validateOrPatchComposeForMulti(const Context&, const buildPlan&, std::string_view, bool) {
  throw Error("compose: not implemented yet");
}

}  // namespace dz::commands
