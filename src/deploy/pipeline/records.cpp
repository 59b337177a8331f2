/*
 * Supplies the trigger menus and cuts the host from image names.
 */
#include "deploy/pipeline/records.hpp"

namespace dz::deploy {

// Without a "/", find gives npos and the whole name is returned.
std::string registryHostOf(std::string_view image) { return std::string(image.substr(0, image.find('/'))); }

std::vector<CICDTrigger> actionsTriggers() {
  return {{"push", "On every push to the deployment branch"}, {"release", "On published release events"}};
}

std::vector<CICDTrigger> tagTriggers() {
  return {{"push", "On every push to the deployment branch"}, {"tags", "On pushed Git tags"}};
}

}  // namespace dz::deploy
