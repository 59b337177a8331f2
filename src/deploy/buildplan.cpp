/*
 * Decides which Dockerfiles a deploy builds and under which image names and tags.
 * resolveBuildPlan() tries its sources in a fixed order: an explicit path, the multi-image plan
 * (freshly searched or remembered), the remembered single Dockerfile, the root Dockerfile and
 * lastly a search of the subdirectories. Found paths become names, then deduplicated names, then
 * planned images, and the conversions to and from state entries let a later run rebuild the same
 * plan. The target record is edited in place and nothing here saves it, so callers must act on the
 * `changed` flag. planFingerprint() reduces a multi-image plan to a comparable hash.
 */
#include "deploy/buildplan.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "base/error.hpp"
#include "base/strings.hpp"

namespace fs = std::filesystem;

namespace dz::deploy {

namespace {

std::string forwardSlashes(std::string_view p) {
  std::string out(p);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The error of stat() on a project path, or none when it exists. A
// directory of that name counts as present, as it would for the engine.
std::exception_ptr statError(const Context& ctx, const std::string& rel) {
  struct stat st {};
  if (::stat(ctx.resolve(rel).c_str(), &st) == 0) return nullptr;
  // errno is copied at once because the formatting and allocation that follow may overwrite it.
  int err = errno;
  return std::make_exception_ptr(Error(fmt::format("stat {}: {}", rel, std::strerror(err))));
}

bool exists(const Context& ctx, const std::string& rel) { return statError(ctx, rel) == nullptr; }

// A path that stays inside the project: relative and never climbing out.
bool insideProject(const std::string& rel) {
  // The test is purely lexical: "a/../b" normalises to "b" and passes, while "a/../../b" becomes
  // "../b" and fails. Links are left to resolvedOutside().
  fs::path p = fs::path(forwardSlashes(rel)).lexically_normal();
  return !rel.empty() && p.is_relative() && !p.has_root_name() && (p.empty() || *p.begin() != "..");
}

// Where a project path leads once every link is followed, when that is
// outside the project (the working directory); nullopt when inside.
std::optional<std::string> resolvedOutside(const Context& ctx, const std::string& rel) {
  std::error_code ec;
  // Both sides are made canonical before they are compared, so a project that is itself reached
  // through a link still counts as containing its files. The weak form accepts trailing components
  // that do not exist yet.
  const fs::path root = fs::weakly_canonical(fs::absolute(ctx.cwd), ec);
  fs::path resolved = ec ? fs::path() : fs::weakly_canonical(ctx.resolve(forwardSlashes(rel)), ec);
  // A failed resolution counts as outside. This phrase then stands where callers would otherwise
  // get a path, and it ends up in the error message.
  if (ec) return std::string("a path that cannot be resolved");
  const fs::path inside = resolved.lexically_relative(root);
  // The root itself gives "." and counts as inside. An empty result means that no relative path
  // exists between the two, which is treated as outside.
  if (!inside.empty() && *inside.begin() != "..") return std::nullopt;
  return resolved.string();
}

// A Dockerfile path remembered in .talvostate goes to the engine as its
// Dockerfile and build context, so one that leads out of the project is
// refused, naming the target and where it leads.
void requireDockerfileInside(const Context& ctx, const state::State& rec) {
  if (auto outside = resolvedOutside(ctx, rec.DockerfilePath))
    throw Error(
        fmt::format("dockerfile_path {} of target {} in .talvostate leads outside the project, to {}; "
                    "correct or remove it",
                    quote(rec.DockerfilePath), quote(rec.TargetName()), *outside));
}

// The project state file can be edited by hand or come with a checkout, so
// a remembered image is used only when it looks like one discovery makes:
// a short name that is safe in tags and compose files, and a build
// context and Dockerfile inside the project.
bool soundEntry(const Context& ctx, const state::ImageEntry& e) {
  // The 8 spare characters make room for the suffix that dedupeImageNames() adds after the cut to
  // 32: a full-length name that repeats becomes 34 characters with "-2" and must still be accepted
  // when read back.
  bool nameOK = !e.Name.empty() && e.Name.size() <= kMaxImageNameLength + 8 && e.Name.front() != '-' &&
                std::all_of(e.Name.begin(), e.Name.end(),
                            [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
  // A directory that is a link out of the project fails only once resolved.
  return nameOK && insideProject(e.Dir) && insideProject(e.Dockerfile) && exists(ctx, e.Dockerfile) &&
         !resolvedOutside(ctx, e.Dir) && !resolvedOutside(ctx, e.Dockerfile);
}

// The directory of a Dockerfile path, in the form used for build contexts:
// "services/api/Dockerfile" gives "services/api", and a bare "Dockerfile" gives ".".
std::string dirPart(std::string_view path) {
  std::string p = forwardSlashes(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  std::string dir = fs::path(p.substr(0, slash)).lexically_normal().generic_string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? "." : dir;
}

std::string singleTag(const deployOptions& opts) { return opts.Image.empty() ? kDefaultImageTag : opts.Image; }

// The context is the project root even when the Dockerfile lies in a subdirectory. An empty
// `dockerfile` stands for the default one in the context.
buildPlan singlePlan(const deployOptions& opts, std::string dockerfile) {
  return {buildModeSingle, {plannedImage{singleTag(opts), "", ".", std::move(dockerfile), "."}}};
}

// Remembers the discovered images and forgets the single Dockerfile, so the record does not hold
// both choices. The frontend and the confirmation stay as they were.
buildPlan multiFromDiscovery(state::State& rec, const std::vector<std::string>& paths) {
  buildPlan plan{buildModeMulti, imagesFromDockerfiles(paths)};
  rec.MultiImages = planToStateImages(plan.Images);
  rec.DockerfilePath.clear();
  return plan;
}

// Any one of the three fields is enough, so a leftover frontend or confirmation without images is
// also cleaned up by an explicit Dockerfile.
bool hasMultiState(const state::State& rec) {
  return !rec.MultiImages.empty() || !rec.FrontendImage.empty() || !rec.MultiPlanConfirmed.empty();
}

bool skippedDirName(const std::string& name) {
  return startsWith(name, ".") || name == "vendor" || name == "node_modules";
}

// Depth-first search that collects paths relative to the starting directory. `relDir` is empty at
// the top and grows by one component per level.
void walk(const fs::path& root, const fs::path& dir, const std::string& relDir, int maxDepth,
          std::vector<std::string>& found) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A directory that cannot be opened contributes nothing and does not stop the search elsewhere.
  if (ec) return;
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  // Directory iteration has no defined order. Sorting keeps the result stable between runs, which
  // matters because the order decides which of two equal names gets the "-2" suffix.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    std::string rel = relDir.empty() ? name : relDir + "/" + name;
    std::error_code sec;
    // The entry itself, not what a link points to: links are not followed.
    bool isDir = entry.is_directory(sec) && !entry.is_symlink(sec);
    if (sec) continue;
    if (isDir) {
      if (skippedDirName(name)) continue;
      // The slashes in `rel` give the directory's depth. With a maxDepth of 2, "a/b" has one slash
      // and is entered, while "a/b/c" has two and is skipped, so "a/b/Dockerfile" is the deepest
      // kind of match.
      if (std::count(rel.begin(), rel.end(), '/') > maxDepth - 1) continue;
      walk(root, entry.path(), rel, maxDepth, found);
    } else if (name == "Dockerfile" && rel != "Dockerfile") {
      found.push_back(rel);
    }
  }
}

}  // namespace

std::vector<std::string> findDockerfilesInSubdirsAt(const fs::path& root, int maxDepth) {
  std::vector<std::string> found;
  walk(root, root.empty() ? fs::path(".") : root, "", maxDepth, found);
  return found;
}

std::string imageNameFromDir(std::string_view dir) {
  std::string lowered = toLower(forwardSlashes(dir));
  std::string name;
  // True while inside a run of other characters, so that a whole run yields one dash: "a__b"
  // becomes "a-b".
  bool inRun = false;
  for (char c : lowered) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      name += c;
      inRun = false;
    } else if (!inRun) {
      name += '-';
      inRun = true;
    }
  }
  auto trimDashes = [](std::string& s) {
    size_t b = s.find_first_not_of('-');
    if (b == std::string::npos) {
      s.clear();
      return;
    }
    s = s.substr(b, s.find_last_not_of('-') - b + 1);
  };
  trimDashes(name);
  if (name.size() > kMaxImageNameLength) {
    name.resize(kMaxImageNameLength);
    // The cut can land just after a dash, so the end is trimmed a second time.
    trimDashes(name);
  }
  return name.empty() ? kFallbackImageName : name;
}

std::vector<std::string> dedupeImageNames(const std::vector<std::string>& names) {
  std::map<std::string, int> seen;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    // The counter holds how often the name came up before: the first "api" sees 0 and stays as it
    // is, the second sees 1 and becomes "api-2".
    int n = seen[name]++;
    out.push_back(n == 0 ? name : fmt::format("{}-{}", name, n + 1));
  }
  return out;
}

// The four vectors run in parallel by index. Different directories can reduce to one name:
// "services/api" and "services-api" both give "services-api", so the second is tagged
// "app-services-api-2:latest".
std::vector<plannedImage> imagesFromDockerfiles(const std::vector<std::string>& paths) {
  std::vector<std::string> dirs;
  std::vector<std::string> names;
  for (const auto& p : paths) {
    dirs.push_back(dirPart(p));
    names.push_back(imageNameFromDir(dirs.back()));
  }
  names = dedupeImageNames(names);
  std::vector<plannedImage> images;
  for (size_t i = 0; i < paths.size(); ++i)
    images.push_back({fmt::format("app-{}:latest", names[i]), names[i], dirs[i], paths[i], dirs[i]});
  return images;
}

// Tags are not stored but rebuilt from the name, so this format must stay the same as in
// imagesFromDockerfiles(). The stored directory serves as both context and display path.
std::vector<plannedImage> stateImagesToPlan(const std::vector<state::ImageEntry>& entries) {
  std::vector<plannedImage> images;
  for (const auto& e : entries)
    images.push_back({fmt::format("app-{}:latest", e.Name), e.Name, e.Dir, e.Dockerfile, e.Dir});
  return images;
}

std::vector<state::ImageEntry> planToStateImages(const std::vector<plannedImage>& images) {
  std::vector<state::ImageEntry> entries;
  for (const auto& img : images) entries.push_back({img.Name, img.Dir, img.Dockerfile});
  return entries;
}

void clearMultiState(state::State& rec) {
  rec.MultiImages.clear();
  rec.FrontendImage.clear();
  rec.MultiPlanConfirmed.clear();
}

// `rec` may already be modified when no plan is returned, for instance after stale entries were
// cleared, so `changed` has to be checked apart from `plan`.
resolvedBuildPlan resolveBuildPlan(const Context& ctx, state::State& rec, const deployOptions& opts,
                                   PlanDialog& dialog) {
  resolvedBuildPlan res;

  // An explicit Dockerfile wins over everything remembered, --multi included.
  if (!opts.Dockerfile.empty()) {
    if (auto err = statError(ctx, opts.Dockerfile))
      throw Error(fmt::format("Dockerfile not found at {}: {}", quote(opts.Dockerfile), errorMessage(err)), err);
    if (hasMultiState(rec)) {
      clearMultiState(rec);
      res.changed = true;
    }
    // Compared first, so that repeating the same explicit path does not mark the record as
    // changed.
    if (rec.DockerfilePath != opts.Dockerfile) {
      rec.DockerfilePath = opts.Dockerfile;
      res.changed = true;
    }
    res.plan = singlePlan(opts, opts.Dockerfile);
    return res;
  }

  // With --single the remembered multi-image plan is passed over but not cleared, so a later run
  // without the flag can still find it.
  if (!opts.Single) {
    if (opts.Multi) {
      // --multi searches afresh even when images are remembered, which is how newly added
      // Dockerfiles get into the plan.
      auto paths = findDockerfilesInSubdirsAt(ctx.cwd, kDockerfileSearchDepth);
      if (paths.size() < 2)
        throw Error(fmt::format("--multi requires at least two Dockerfiles in subdirectories; found {}", paths.size()));
      res.plan = multiFromDiscovery(rec, paths);
      res.changed = true;
      return res;
    }
    if (!rec.MultiImages.empty()) {
      // All or nothing: one entry that fails drops the whole remembered plan, and resolution
      // carries on with the sources below.
      bool allPresent = std::all_of(rec.MultiImages.begin(), rec.MultiImages.end(),
                                    [&](const state::ImageEntry& e) { return soundEntry(ctx, e); });
      if (allPresent) {
        res.plan = buildPlan{buildModeMulti, stateImagesToPlan(rec.MultiImages)};
        return res;
      }
      dialog.savedImagesStale();
      clearMultiState(rec);
      res.changed = true;
    }
  }

  if (!rec.DockerfilePath.empty()) {
    // Checked before existence, so a path leading outside ends in an error and not in the "gone"
    // note.
    requireDockerfileInside(ctx, rec);
    if (exists(ctx, rec.DockerfilePath)) {
      res.plan = singlePlan(opts, rec.DockerfilePath);
      return res;
    }
    dialog.savedDockerfileGone(rec.DockerfilePath);
    rec.DockerfilePath.clear();
    res.changed = true;
  }

  if (exists(ctx, "Dockerfile")) {
    // The root Dockerfile is not written to the record, since it is found again on each run that
    // gets this far.
    res.plan = singlePlan(opts, "");
    return res;
  }

  auto paths = findDockerfilesInSubdirsAt(ctx.cwd, kDockerfileSearchDepth);
  if (paths.empty()) return res;

  std::string chosen;
  if (opts.Single) {
    // Without input the first path in walk order is taken. at() throws if the dialog returns an
    // index beyond the list.
    if (paths.size() > 1 && !opts.NoInput)
      chosen = paths.at(dialog.pickDockerfile(paths));
    else
      chosen = paths.front();
  } else if (paths.size() >= 2) {
    res.plan = multiFromDiscovery(rec, paths);
    res.changed = true;
    return res;
  } else if (opts.NoInput) {
    chosen = paths.front();
    dialog.usingFoundDockerfile(chosen);
  } else {
    // Declining leaves the plan empty and the answer unrecorded, so the same question can come up
    // again on the next run.
    if (!dialog.useFoundDockerfile(paths.front())) return res;
    chosen = paths.front();
  }

  rec.DockerfilePath = chosen;
  res.changed = true;
  res.plan = singlePlan(opts, chosen);
  return res;
}

std::string planFingerprint(const buildPlan& plan) {
  if (plan.Mode != buildModeMulti || plan.Images.empty()) return {};
  std::vector<std::string> parts;
  for (const auto& img : plan.Images) {
    std::string part = img.Name;
    // The separators keep field borders visible: without them "ab" with "c" and "a" with "bc"
    // would hash alike.
    part += '\0';
    part += forwardSlashes(img.Dockerfile);
    parts.push_back(std::move(part));
  }
  // Sorting makes the hash independent of image order. Changing the separators or the fields would
  // alter the fingerprint of every multi-image plan, and stored ones would no longer match.
  std::sort(parts.begin(), parts.end());
  std::string joined = join(parts, std::string_view("\x01", 1));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace dz::deploy
