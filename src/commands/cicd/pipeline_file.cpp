/*
 * Puts the rendered pipeline text in place without losing a file that is already there. The order
 * matters: parent directories are made, the path is checked against the work tree, the old content
 * is read, the user is asked, the backup is written and only then is the file replaced. An
 * existing file is never replaced under noInput. A file that deploys other targets is named as
 * such in the question and in the messages around it.
 */
#include "commands/cicd/pipeline_file.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <set>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"
#include "deploy/pipeline/pipeline_targets.hpp"
#include "forge/github.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"

namespace dz::commands::cicd {

namespace {

// The names tried are .bak and then .bak.2 up to .bak.100.
constexpr int kMaxBackups = 100;

void makeParentDirectories(const std::filesystem::path& full) {
  try {
    // Only directories made here get 0755: a pipeline file in the project
    // root (.gitlab-ci.yml) must not change the project directory's mode.
    std::vector<std::filesystem::path> made;
    // The missing directories have to be noted before they are created, since afterwards they look
    // like the rest. For .github/workflows in a project without .github, both are noted and the
    // walk stops at the project directory.
    for (auto dir = full.parent_path(); !dir.empty() && !std::filesystem::exists(dir); dir = dir.parent_path())
      made.push_back(dir);
    std::filesystem::create_directories(full.parent_path());
    // The mode is set explicitly because the process umask can make a new directory narrower than
    // 0755.
    for (const auto& dir : made) std::filesystem::permissions(dir, std::filesystem::perms(0755));
  } catch (...) {
    rethrowWithContext("create workflow directory");
  }
}

// "<file>.bak", or "<file>.bak.2" and on when older copies are there: an
// older backup is somebody's work too.
std::string freeBackupName(const Context& ctx, const std::string& shownPath) {
  for (int i = 1; i <= kMaxBackups; ++i) {
    std::string name = shownPath + ".bak" + (i == 1 ? "" : "." + std::to_string(i));
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link also counts as a taken name. The
    // name is resolved only for this test and returned as the user will see it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(ctx.resolve(name), ec))) return name;
  }
  throw Error(fmt::format("{}.bak: {} backups exist already; remove some and re-run", shownPath, kMaxBackups));
}

// The other targets' secrets the existing file deploys with, if it is not
// this target's.
std::string otherTargets(const std::string& existing, const std::string& pullEndpointSecret) {
  // The answer is "" when no such secret is found or when this target's own secret is among them.
  // Otherwise the names are joined in sorted order, for example "A, B".
  std::set<std::string> used = deploy::pipelinePullEndpointSecrets(existing);
  if (used.empty() || used.count(pullEndpointSecret)) return "";
  return join(std::vector<std::string>(used.begin(), used.end()), ", ");
}

}  // namespace

PipelineFileWrite writePipelineFile(const Context& ctx, const std::filesystem::path& workTree,
                                    const std::string& shownPath, const std::string& text,
                                    const std::string& pullEndpointSecret, bool noInput) {
  const auto full = ctx.resolve(shownPath);
  makeParentDirectories(full);
  // This runs before the old content is read, so a link that leads out of the work tree stops the
  // setup with its target unread and unchanged.
  withContext("write " + shownPath, [&] { requireLinkWithin(full, workTree); });
  PipelineFileWrite result;
  std::string existing;
  // Existence is kept apart from the content, so an empty file is also asked about before it is
  // replaced.
  const bool exists = withContext("read " + shownPath, [&] { return readFileIfExists(full, existing); });
  const std::string others = exists ? otherTargets(existing, pullEndpointSecret) : "";
  if (exists) {
    const std::string also =
        others.empty() ? "" : fmt::format(" and deploys another target (with {})", forge::shownText(others));
    if (noInput) {
      *ctx.out << fmt::format("    {} Keeping existing {} (--no-input)\n", term::skipLabel(), shownPath);
      if (!others.empty())
        *ctx.out << fmt::format("    {} {}{}; add this target's job to it by hand\n", term::yellow("!"), shownPath,
                                also);
      return result;
    }
    if (!term::AskYesNo(ctx, fmt::format("Workflow file {} already exists{}. Replace it? [y/N] ", shownPath, also),
                        term::YesAnswers::ExactY)) {
      *ctx.out << fmt::format("    {} Keeping existing {}\n", term::skipLabel(), shownPath);
      return result;
    }
    // The backup is a copy of the content read above, not a rename, so the old file stays in place
    // until the new one is written. If that write fails, both the old file and its copy remain.
    result.backup = freeBackupName(ctx, shownPath);
    try {
      writeFileAtomic(ctx.resolve(result.backup), existing,
                      AtomicWriteOptions{std::filesystem::perms(0644), "", false});
    } catch (...) {
      rethrowWithContext("write " + result.backup);
    }
  }
  try {
    writeFileAtomic(full, text, AtomicWriteOptions{std::filesystem::perms(0644), "", false});
  } catch (...) {
    rethrowWithContext("write " + shownPath);
  }
  result.written = true;
  // A backup name is set only when a file was replaced, so an empty one means the file is new.
  if (result.backup.empty()) {
    *ctx.out << fmt::format("    {} Wrote {}\n", term::okLabel(), term::cyan(shownPath));
  } else {
    *ctx.out << fmt::format("    {} Wrote {} (the replaced file is kept as {})\n", term::okLabel(),
                            term::cyan(shownPath), term::cyan(result.backup));
    if (!others.empty())
      *ctx.out << fmt::format("    {} Copy the other target's job from {} into {} to deploy both\n", term::yellow("!"),
                              result.backup, shownPath);
  }
  return result;
}

}  // namespace dz::commands::cicd
