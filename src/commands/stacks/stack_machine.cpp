/*
 * Fetches the stack record, takes the lease, dials the machine and hands the open connection to
 * the caller's work. The record comes first because its Sleepy flag shapes the lease and the
 * choice of endpoint. Dialling and work both run inside holdingLease.
 */
#include "commands/stacks/stack_machine.hpp"

#include "api/stacks.hpp"
#include "commands/common/remote_shell.hpp"
#include "commands/common/ssh_wait.hpp"
#include "deploy/maintenance.hpp"

namespace dz::commands::stacks {

namespace {
constexpr std::chrono::seconds kSleepySSHWait{180};
}

void withStackMachine(const Context& ctx, ConfigAndClient& cc, const state::State& target, bool insecure,
                      const StackMachineWork& work) {
  api::Stack stack;
  withContext("get stack", [&] { stack = api::GetStack(cc.client, target.CompanyID, target.StackID); });
  auto lease = deploy::MaintenanceLease::take(ctx, cc.client, target.CompanyID, target.StackID, stack.Sleepy);
  deploy::holdingLease(*lease, [&] {
    api::VMSSH ep{target.SSH.Hostname, target.SSH.Port, target.SSH.Username};
    // The saved endpoint is used as it stands only for a stack that is not sleepy.
    if (stack.Sleepy) ep = waitForSSH(ctx, cc.client, target.CompanyID, target.StackID, kSleepySSHWait);
    sshx::Client conn = withContext("ssh dial", [&] {
      return dialRemembered(ctx, cc.cfg, ep.Hostname, static_cast<int>(ep.Port), ep.Username, insecure);
    });
    work(conn, stack);
  });
}

}  // namespace dz::commands::stacks
