#pragma once
// Self-update: the background check at start-up, the notice after a
// successful command, and `update`, which downloads the release for this
// platform, checks its SHA-256 against the published list and swaps it in,
// keeping the previous executable as "<path>.old".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/oneshot.hpp"
#include "cli/command.hpp"
#include "commands/upkeep/release_site.hpp"

namespace dz::commands::upkeep {

using UpdateChannel = OneShot<std::string>;

// False when the first argument is exactly "update" or "version".
bool shouldCheckForUpdate(const std::vector<std::string>& args);

// Starts the check and returns at once. The channel receives the latest
// version when it is newer than `currentVersion` and is closed when the
// check ends. The task owns everything it uses and ends by itself within
// the release site's limits; the process does not wait for it.
std::shared_ptr<UpdateChannel> StartUpdateCheck(const std::string& releaseSite, const std::string& currentVersion,
                                                ReleaseLimits limits = {});

// The two-line notice, on `out` (standard error).
void PrintUpdateNotice(std::ostream& out, const std::string& currentVersion, const std::string& newerVersion);

// After a successful command: the notice when the check has already
// delivered a newer version; nothing otherwise.
void printPendingUpdateNotice(std::ostream& err, const std::string& currentVersion, UpdateChannel* channel);

struct UpdateSettings {
  ReleaseLimits limits;
  // The executable to replace; empty: the running program.
  std::filesystem::path executable;
  // Upper bound on the size of a downloaded release.
  std::uintmax_t maxDownloadBytes = 1ull << 30;
  // How files are renamed (tests make it fail).
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> rename;
};

std::unique_ptr<cli::Command> NewUpdateCmd(const std::string& currentVersion, UpdateSettings settings = {});

// Downloads, verifies and installs `version`, writing progress to `out`.
void doUpdate(std::ostream& out, const std::string& version, const ReleaseSite& site, const UpdateSettings& settings);

}  // namespace dz::commands::upkeep
