// `help [command]`: the help of any command.
#include "commands/upkeep/upkeep.hpp"

#include "base/strings.hpp"
#include "cli/help.hpp"

namespace dz::commands::upkeep {

// Walks down the command tree from the root, one argument word per step, and prints the help of
// the command it ends at; without words that is the root.
std::unique_ptr<cli::Command> NewHelpCmd() {
  auto cmd = std::make_unique<cli::Command>("help [command]", "Help about any command");
  cmd->longHelp =
      "Help provides help for any command in the application.\n"
      "Simply type dorezuze help [path to command] for full details.";
  cmd->run = [](cli::Invocation& inv) {
    cli::Command* target = &inv.cmd.root();
    for (const auto& word : inv.args) {
      cli::Command* next = target->find(word);
      // `target` is still the last command that matched, so `help stacks foo` reports "stacks foo"
      // and shows the help of `stacks`.
      if (!next) {
        *inv.ctx.out << "Unknown help topic [" << join(inv.args, " ") << "]\n" << cli::renderHelp(*target);
        return;
      }
      target = next;
    }
    *inv.ctx.out << cli::renderHelp(*target);
  };
  return cmd;
}

}  // namespace dz::commands::upkeep
