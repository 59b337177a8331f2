#pragma once
// What `install-ai-skills` wrote: each file with the SHA-256 of the text
// written, and the directories it created. An install leaves a file the
// user changed alone unless told otherwise, and an uninstall removes these
// and nothing else. The record lives in the user configuration directory
// and is replaced through a rename under a lock, one change at a time.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/env.hpp"

namespace dz::commands::upkeep {

namespace fs = std::filesystem;

struct InstalledSkillFile {
  fs::path path;
  std::string sha256;
  std::string tool;  // the tool's label
};

struct SkillManifest {
  std::vector<InstalledSkillFile> files;
  std::vector<fs::path> createdDirs;

  const InstalledSkillFile* find(const fs::path& path) const;
};

// <user config dir>/talvo/ai-skills.json
fs::path skillManifestPath(const Environment& env);

// The record; empty when none was written yet.
SkillManifest readSkillManifest(const fs::path& path);

// Under the lock, on a fresh read: records `file` (replacing an entry of
// the same path) and `createdDirs`.
void recordInstalledSkill(const fs::path& path, const InstalledSkillFile& file,
                          const std::vector<fs::path>& createdDirs);

// Under the lock, on a fresh read: forgets the files and directories that
// are gone (and every directory once no file is left); removes the record
// when nothing is left in it.
void forgetInstalledSkills(const fs::path& path, const std::vector<fs::path>& removedFiles,
                           const std::vector<fs::path>& removedDirs);

}  // namespace dz::commands::upkeep
