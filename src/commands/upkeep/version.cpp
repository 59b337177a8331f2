// `version`: the program's version.
#include "commands/upkeep/upkeep.hpp"

#include "base/build_info.hpp"

namespace dz::commands::upkeep {

std::unique_ptr<cli::Command> NewVersionCmd() {
  auto cmd = std::make_unique<cli::Command>("version", "Print the dorezuze version");
  cmd->args = cli::ArgsRule::none();
  cmd->run = [](cli::Invocation& inv) { *inv.ctx.out << build::kVersion << "\n"; };
  return cmd;
}

}  // namespace dz::commands::upkeep
