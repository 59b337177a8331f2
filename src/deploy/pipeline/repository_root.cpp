/*
 * Translates paths between a project's subdirectory and the repository root, by text alone and
 * without touching the disk.
 */
#include "deploy/pipeline/repository_root.hpp"

#include <filesystem>

namespace dz::deploy {

namespace {

// Normalising resolves dots: "app/" with "." gives "app", and with "../shared" gives "shared". An
// absolute path replaces the prefix.
std::string underPrefix(std::string_view prefix, const std::string& path) {
  std::string joined = (std::filesystem::path(prefix) / path).lexically_normal().generic_string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

}  // namespace

CICDPlan planFromRepositoryRoot(const CICDPlan& plan, std::string_view projectPrefix) {
  if (projectPrefix.empty()) return plan;
  CICDPlan out = plan;
  // Without an entry there would be no context to move below the prefix.
  if (out.Images.empty()) out.Images.push_back(CICDImage{"", "", ".", "", ""});
  for (auto& im : out.Images) {
    const std::string context = !im.Context.empty() ? im.Context : !im.Dir.empty() ? im.Dir : ".";
    im.Context = underPrefix(projectPrefix, context);
    if (!im.Dockerfile.empty()) im.Dockerfile = underPrefix(projectPrefix, im.Dockerfile);
  }
  return out;
}

std::string fromProjectDirectory(std::string_view rootRelative, std::string_view projectPrefix) {
  std::string prefix(projectPrefix);
  // The closing slash keeps prefix "app" from matching "apple/x.yml" and makes the slash count
  // below equal the directory depth.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (prefix.empty()) return std::string(rootRelative);
  if (rootRelative.substr(0, prefix.size()) == prefix) return std::string(rootRelative.substr(prefix.size()));
  std::string up;
  for (char c : prefix)
    if (c == '/') up += "../";
  return up + std::string(rootRelative);
}

}  // namespace dz::deploy
