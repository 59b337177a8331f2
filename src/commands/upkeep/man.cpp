/*
 * Builds the hidden command that renders a manual page for the command tree reached through the
 * invocation's root and writes the pages into one directory. A failure is rethrown with the
 * directory or page it concerned.
 */
#include "commands/upkeep/man.hpp"

#include <filesystem>

#include "base/atomic_file.hpp"
#include "base/build_info.hpp"
#include "base/error.hpp"
#include "cli/man.hpp"

namespace dz::commands::upkeep {

std::unique_ptr<cli::Command> NewManCmd() {
  auto cmd = std::make_unique<cli::Command>("man", "Write the manual pages");
  cmd->hidden = true;
  cmd->args = cli::ArgsRule::none();
  // The flag writes through the raw pointer while the closure shares ownership, so the string
  // outlives this function.
  auto dir = std::make_shared<std::string>();
  cmd->stringFlag("dir", "", dir.get(), "Directory to write the pages to (created when missing)");
  cmd->run = [dir](cli::Invocation& inv) {
    if (dir->empty()) throw Error("--dir is required: the directory to write the pages to");
    // An absolute --dir replaces cwd in this join; a relative one is resolved against it.
    const std::filesystem::path out = inv.ctx.cwd / *dir;
    withContext("create " + out.string(), [&] { std::filesystem::create_directories(out); });
    const std::string source = std::string(build::kProgramName) + " " + build::kVersion;
    for (const auto& page : cli::renderManPages(inv.cmd.root(), source))
      withContext("write " + page.fileName, [&] { writeFileAtomic(out / page.fileName, page.text); });
  };
  return cmd;
}

}  // namespace dz::commands::upkeep
