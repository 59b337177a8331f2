#pragma once
// `install-ai-skills`: writes the built-in talvo-deploy skill, in the form
// each tool expects, into every supported AI coding tool found on this
// machine, and removes copies left in older locations.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "cli/command.hpp"

namespace dz::commands::upkeep {

namespace fs = std::filesystem;

struct AISkillInstaller {
  std::string label;
  std::vector<std::string> bins;
  // (home, user config dir) -> where the file may go, preferred first.
  std::function<std::vector<fs::path>(const fs::path&, const fs::path&)> candidates;
  bool promptMode = false;
  // (full document, body) -> the file's text; unset: full text or body.
  std::function<std::string(const std::string&, const std::string&)> content;
  // A detection of its own, tried before the executable look-up; returns
  // the description of what was found.
  std::function<std::optional<std::string>(const fs::path&, const fs::path&, const Environment&)> available;
  // Older locations removed after an installation, and the message format.
  std::function<std::vector<fs::path>(const fs::path&, const fs::path&)> legacy;
  std::string legacyMessage;
};

const std::vector<AISkillInstaller>& aiSkillInstallers();

// The built-in talvo-deploy document.
std::string_view talvoDeploySkill();

std::string stripYAMLFrontmatter(std::string_view text);
std::string buildVSCodePrompt(std::string_view body);
// The first path whose parent directory exists, else the first path.
fs::path pickInstallTarget(const std::vector<fs::path>& paths);

std::unique_ptr<cli::Command> NewInstallAISkillsCmd();

}  // namespace dz::commands::upkeep
