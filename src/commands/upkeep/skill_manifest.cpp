/*
 * Keeps the JSON record of installed skill files and created directories. recordInstalledSkill and
 * forgetInstalledSkills both take the lock, read the record again, change it in memory and hand it
 * to save, so two processes cannot overwrite each other's change. readSkillManifest takes no lock
 * itself, and what it returns is a snapshot that may be out of date by the time it is used.
 */
#include "commands/upkeep/skill_manifest.hpp"

#include <algorithm>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/file_lock.hpp"
#include "base/json_decode.hpp"
#include "base/json_file.hpp"
#include "config/config.hpp"

namespace dz::commands::upkeep {

namespace {

// The stored shape of an entry, with the path still plain text so that readSkillManifest can drop
// empty ones before converting.
struct FileRecord {
  std::string path, sha256, tool;
};

void fromJSON(const json::Value& v, FileRecord& r) {
  json::Fields(v, "InstalledSkillFile")("path", r.path)("sha256", r.sha256)("tool", r.tool);
}

std::string encode(const SkillManifest& m) {
  json::Array files;
  for (const auto& f : m.files)
    files.push_back(json::Object{{"path", f.path.string()}, {"sha256", f.sha256}, {"tool", f.tool}});
  json::Array dirs;
  for (const auto& d : m.createdDirs) dirs.push_back(d.string());
  return json::pretty(json::Object{{"files", std::move(files)}, {"created_dirs", std::move(dirs)}}) + "\n";
}

void save(const fs::path& path, const SkillManifest& m) {
  withContext("save " + path.string(), [&] {
    // An empty record is stored as no file at all, which readSkillManifest reads back as empty.
    // Removing a file that is already absent is no error here.
    if (m.files.empty() && m.createdDirs.empty()) {
      std::error_code ec;
      fs::remove(path, ec);
      if (ec) throw Error(ec.message());
      return;
    }
    fs::create_directories(path.parent_path());
    AtomicWriteOptions mode600;
    // Only the owner may read or write the record.
    mode600.mode = fs::perms(0600);
    writeFileAtomic(path, encode(m), mode600);
  });
}

}  // namespace

// Paths are compared as written, without resolving links or "..". The pointer refers into files
// and is invalid once that vector changes or the manifest is gone.
const InstalledSkillFile* SkillManifest::find(const fs::path& path) const {
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

fs::path skillManifestPath(const Environment& env) { return config::UserConfigDir(env) / "talvo" / "ai-skills.json"; }

SkillManifest readSkillManifest(const fs::path& path) {
  return withContext("read " + path.string(), [&] {
    SkillManifest m;
    std::string text;
    if (!readFileIfExists(path, text)) return m;
    const json::Value doc = json::parseFileObject(text);
    std::vector<FileRecord> files;
    std::vector<std::string> dirs;
    json::Fields(doc, "SkillManifest")("files", files)("created_dirs", dirs);
    for (auto& f : files)
      if (!f.path.empty()) m.files.push_back({f.path, f.sha256, f.tool});
    for (auto& d : dirs)
      if (!d.empty()) m.createdDirs.emplace_back(d);
    return m;
  });
}

void recordInstalledSkill(const fs::path& path, const InstalledSkillFile& file,
                          const std::vector<fs::path>& createdDirs) {
  // The directory has to exist before the lock is taken; save creates it too, but runs only later.
  fs::create_directories(path.parent_path());
  FileLock lock(path, /*removeWhenDone=*/true);
  SkillManifest m = readSkillManifest(path);
  // Dropping the old entry first keeps one entry per path, so a reinstall replaces the digest and
  // tool.
  std::erase_if(m.files, [&](const InstalledSkillFile& f) { return f.path == file.path; });
  m.files.push_back(file);
  // A directory made by an earlier installation stays listed once, however many files are put in
  // it.
  for (const auto& d : createdDirs)
    if (std::find(m.createdDirs.begin(), m.createdDirs.end(), d) == m.createdDirs.end()) m.createdDirs.push_back(d);
  save(path, m);
}

void forgetInstalledSkills(const fs::path& path, const std::vector<fs::path>& removedFiles,
                           const std::vector<fs::path>& removedDirs) {
  FileLock lock(path, /*removeWhenDone=*/true);
  SkillManifest m = readSkillManifest(path);
  auto in = [](const std::vector<fs::path>& list, const fs::path& p) {
    return std::find(list.begin(), list.end(), p) != list.end();
  };
  std::erase_if(m.files, [&](const InstalledSkillFile& f) { return in(removedFiles, f.path); });
  std::erase_if(m.createdDirs, [&](const fs::path& d) { return in(removedDirs, d); });
  // With no file of the skill left, a directory still there holds only
  // the user's files, and is theirs.
  if (m.files.empty()) m.createdDirs.clear();
  save(path, m);
}

}  // namespace dz::commands::upkeep
