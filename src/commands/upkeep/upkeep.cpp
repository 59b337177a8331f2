#include "commands/upkeep/upkeep.hpp"

#include "base/build_info.hpp"
#include "base/strings.hpp"
#include "cli/complete.hpp"
#include "cli/help.hpp"

namespace dz::commands::upkeep {

std::unique_ptr<cli::Command> NewVersionCmd() {
  auto cmd = std::make_unique<cli::Command>("version", "Print the dorezuze version");
  cmd->args = cli::ArgsRule::none();
  cmd->run = [](cli::Invocation& inv) { *inv.ctx.out << build::kVersion << "\n"; };
  return cmd;
}

std::unique_ptr<cli::Command> NewCompletionCmd() {
  auto cmd = std::make_unique<cli::Command>("completion", "Generate shell completion scripts");
  cmd->longHelp =
      "Generate shell completion scripts for bash, zsh, and fish.\n\nExample:\n"
      "  dorezuze completion bash > ~/.local/share/bash-completion/completions/dorezuze\n"
      "  dorezuze completion zsh > ~/.zsh/completions/_dorezuze\n"
      "  dorezuze completion fish > ~/.config/fish/completions/dorezuze.fish";
  struct Shell {
    const char* name;
    std::vector<std::string> aliases;
    const char* help;
    std::string (*script)(const std::string&);
  };
  const Shell shells[] = {
      {"bash", {"shell", "sh"}, "Generate completion script for bash", cli::bashCompletionScript},
      {"zsh", {}, "Generate completion script for zsh", cli::zshCompletionScript},
      {"fish", {}, "Generate completion script for fish", cli::fishCompletionScript},
  };
  for (const auto& sh : shells) {
    auto sub = std::make_unique<cli::Command>(sh.name, sh.help);
    sub->aliases = sh.aliases;
    auto script = sh.script;
    sub->run = [script](cli::Invocation& inv) { *inv.ctx.out << script(inv.cmd.root().name()); };
    cmd->add(std::move(sub));
  }
  return cmd;
}

std::unique_ptr<cli::Command> NewHelpCmd() {
  auto cmd = std::make_unique<cli::Command>("help [command]", "Help about any command");
  cmd->longHelp =
      "Help provides help for any command in the application.\n"
      "Simply type dorezuze help [path to command] for full details.";
  cmd->run = [](cli::Invocation& inv) {
    cli::Command* target = &inv.cmd.root();
    for (const auto& word : inv.args) {
      cli::Command* next = target->find(word);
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
