#pragma once
// targets, set-target and unlink: one implementation each, for stacks
// and for pages.
#include <memory>
#include <string>

#include "cli/command.hpp"

namespace dz::commands {

std::unique_ptr<cli::Command> newTargetsCmd(const std::string& kind);
std::unique_ptr<cli::Command> newSetTargetCmd(const std::string& kind);
std::unique_ptr<cli::Command> newUnlinkCmd(const std::string& kind);

inline std::unique_ptr<cli::Command> NewTargetsCmd() { return newTargetsCmd("stack"); }
inline std::unique_ptr<cli::Command> NewSetTargetCmd() { return newSetTargetCmd("stack"); }
inline std::unique_ptr<cli::Command> NewUnlinkCmd() { return newUnlinkCmd("stack"); }
inline std::unique_ptr<cli::Command> NewPageTargetsCmd() { return newTargetsCmd("page"); }
inline std::unique_ptr<cli::Command> NewPageSetTargetCmd() { return newSetTargetCmd("page"); }
inline std::unique_ptr<cli::Command> NewPageUnlinkCmd() { return newUnlinkCmd("page"); }

}  // namespace dz::commands
