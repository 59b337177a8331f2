/*
 * Assembles the `stacks` command group: each factory builds one subcommand, and the parent takes
 * it over through add. Nothing runs here; the subcommands carry their own flags and actions.
 */
#include "commands/stacks/stacks.hpp"

#include "commands/stacks/domains.hpp"
#include "commands/stacks/info.hpp"
#include "commands/stacks/init.hpp"
#include "commands/stacks/lifecycle.hpp"
#include "commands/stacks/list.hpp"
#include "commands/stacks/logs.hpp"
#include "commands/stacks/push.hpp"
#include "commands/stacks/push_env.hpp"
#include "commands/stacks/releases.hpp"
#include "commands/stacks/rollback.hpp"
#include "commands/stacks/scale.hpp"
#include "commands/stacks/ssh.hpp"
#include "commands/stacks/trust_host_key.hpp"

namespace dz::commands::stacks {

// A new subcommand needs its factory declared in a header included above and an add call here;
// without the call it compiles but cannot be reached through this group. The factories return
// unique_ptr temporaries, so no std::move is needed.
std::unique_ptr<cli::Command> NewStacksCmd() {
  auto cmd = std::make_unique<cli::Command>("stacks", "Manage Talvo stacks (docker-compose based)");
  cmd->aliases = {"stack"};
  cmd->add(NewStackListCmd());
  cmd->add(NewProfilesCmd());
  cmd->add(NewScaleCmd());
  cmd->add(NewPushCmd());
  cmd->add(NewPushEnvCmd());
  cmd->add(NewReleasesCmd());
  cmd->add(NewRollbackCmd());
  cmd->add(NewStackDomainsCmd());
  cmd->add(NewTargetsCmd());
  cmd->add(NewSetTargetCmd());
  cmd->add(NewStartCmd());
  cmd->add(NewStopCmd());
  cmd->add(NewRestartCmd());
  cmd->add(NewUpCmd());
  cmd->add(NewDownCmd());
  cmd->add(NewInfoCmd());
  cmd->add(NewInitCmd());
  cmd->add(NewSSHCmd());
  cmd->add(NewTrustHostKeyCmd());
  cmd->add(NewLogsCmd());
  cmd->add(NewUnlinkCmd());
  return cmd;
}

}  // namespace dz::commands::stacks
