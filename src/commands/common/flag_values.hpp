#pragma once
// Shell completion of the flag values many commands share, from what this
// machine already knows: the targets and the stack and page IDs of this
// directory's .talvostate, the companies of the cached list, directories.
// Nothing is asked of the platform while the user presses Tab.
#include "cli/command.hpp"

namespace dz::commands {

// Sets the completions on `root`, so every command with one of these
// flags offers them.
void addSharedFlagValues(cli::Command& root);

}  // namespace dz::commands
