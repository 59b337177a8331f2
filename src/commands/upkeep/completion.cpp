// `completion bash|zsh|fish`: shell completion scripts.
#include "commands/upkeep/upkeep.hpp"

#include "cli/complete.hpp"

namespace dz::commands::upkeep {

// Builds a parent command with one subcommand for each row of a local table, which pairs a shell
// with the function that generates its script. The parent gets no action of its own.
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
    // The lambda needs its own copy of the function pointer, because the table is gone by the time
    // the command runs.
    auto script = sh.script;
    // The script is generated for the root command's name, taken from the tree at run time and not
    // spelled out here.
    sub->run = [script](cli::Invocation& inv) { *inv.ctx.out << script(inv.cmd.root().name()); };
    cmd->add(std::move(sub));
  }
  return cmd;
}

}  // namespace dz::commands::upkeep
