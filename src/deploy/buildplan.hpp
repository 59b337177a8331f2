#pragma once
// The build plan: one image from one Dockerfile (single-image mode) or one
// image per Dockerfile found in subdirectories (multi-image mode, for
// monorepos). `stacks init`, `stacks push` and `stacks setup-cicd` resolve
// it here; the target record remembers it so that later runs reuse it, and
// a multi-image plan is confirmed once, remembered by its fingerprint.
//
// Paths in a plan are relative to the project root, the context's working
// directory, with forward slashes. The plan asks nothing and prints
// nothing itself: its questions and notes go through a PlanDialog.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "state/state.hpp"

namespace dz::deploy {

enum buildMode : int {
  buildModeSingle = 0,
  buildModeMulti = 1,
};

inline constexpr const char* kDefaultImageTag = "app:latest";
inline constexpr const char* kFallbackImageName = "app";
inline constexpr size_t kMaxImageNameLength = 32;
// Dockerfiles are looked for this many directory levels below the root.
inline constexpr int kDockerfileSearchDepth = 2;

struct plannedImage {
  // The local image reference to build and transfer.
  std::string Tag;
  // Multi-image mode: the short name, also the compose service that must
  // use the image. Empty in single-image mode.
  std::string Name;
  // The build context directory ("." in single-image mode).
  std::string Context;
  // The Dockerfile path; empty means "Dockerfile" in the context.
  std::string Dockerfile;
  // The project subdirectory shown to the user.
  std::string Dir;
  bool operator==(const plannedImage&) const = default;
};

struct buildPlan {
  buildMode Mode = buildModeSingle;
  std::vector<plannedImage> Images;
  bool operator==(const buildPlan&) const = default;
};

// What `stacks init`, `stacks push` and `stacks setup-cicd` hand to the
// build plan and the compose handling; each fills the members it has
// flags for.
struct deployOptions {
  std::string Target;
  bool NoBuild = false;
  bool NoUp = false;
  bool InsecureSkipHostKey = false;
  std::string Image = kDefaultImageTag;
  bool NoInput = false;
  std::string Dockerfile;
  bool Single = false;
  bool Multi = false;
  std::string Frontend;
};

struct resolvedBuildPlan {
  // Empty when no Dockerfile is available (the caller reports it).
  std::optional<buildPlan> plan;
  // The target record was modified and should be saved.
  bool changed = false;
};

// The questions resolving a plan may need answered, and its notes on
// remembered choices that no longer hold. The commands answer from the
// terminal; paths are shown with shownText by the one who shows them.
class PlanDialog {
 public:
  virtual ~PlanDialog() = default;
  // --single and several Dockerfiles found: the index of the one to build.
  virtual size_t pickDockerfile(const std::vector<std::string>& paths) = 0;
  // No Dockerfile in the root and one found below it: whether to use it.
  virtual bool useFoundDockerfile(const std::string& path) = 0;
  // The remembered multi-image entries no longer all resolve.
  virtual void savedImagesStale() = 0;
  // The remembered Dockerfile path no longer exists.
  virtual void savedDockerfileGone(const std::string& path) = 0;
  // Without input, the one Dockerfile found below the root is used.
  virtual void usingFoundDockerfile(const std::string& path) = 0;
};

// Resolves the plan for the project in ctx.cwd from the options, the
// remembered plan and the files present, asking `dialog` where the files
// leave a choice. Throws dz::Error ("Dockerfile not found at ...",
// "--multi requires ...", or what the dialog throws).
resolvedBuildPlan resolveBuildPlan(const Context& ctx, state::State& rec, const deployOptions& opts,
                                   PlanDialog& dialog);

// Paths (relative to `root`, forward slashes) of the files named
// "Dockerfile" up to `maxDepth` directory levels below `root`, in lexical
// walk order; the root's own Dockerfile, hidden directories, "vendor" and
// "node_modules" are left out and links are not followed. Unreadable
// entries are skipped.
std::vector<std::string> findDockerfilesInSubdirsAt(const std::filesystem::path& root, int maxDepth);

// "services/API_v2" -> "services-api-v2"; "." -> "app".
std::string imageNameFromDir(std::string_view dir);

// Repeated names get "-2", "-3", ... in order of appearance.
std::vector<std::string> dedupeImageNames(const std::vector<std::string>& names);

std::vector<plannedImage> imagesFromDockerfiles(const std::vector<std::string>& paths);
std::vector<plannedImage> stateImagesToPlan(const std::vector<state::ImageEntry>& entries);
std::vector<state::ImageEntry> planToStateImages(const std::vector<plannedImage>& images);

// Forgets the remembered multi-image plan, its frontend and confirmation.
void clearMultiState(state::State& rec);

// SHA-256 (hex) over the images' names and Dockerfiles, independent of
// their order; empty for anything but a multi-image plan with images.
std::string planFingerprint(const buildPlan& plan);

}  // namespace dz::deploy
