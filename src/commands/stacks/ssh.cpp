/*
 * Opens a shell, or runs one command, in a stack's directory over SSH. The local key is ensured
 * and the stack chosen first; then a maintenance lease is taken, and installing the key, finding
 * the endpoint, dialling and the remote run all happen while it is held. A non-zero remote status
 * travels as SSHExitError, with a copy in `remoteStatus` so that it outlives an error joined when
 * the lease ends.
 */
#include "commands/stacks/ssh.hpp"

#include <chrono>
#include <optional>

#include "api/stacks.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/remote_shell.hpp"
#include "commands/common/ssh_identity.hpp"
#include "commands/common/ssh_wait.hpp"
#include "deploy/maintenance.hpp"
#include "term/errors.hpp"

namespace dz::commands::stacks {

namespace {

constexpr const char* kStackDir = "/srv/stack";
constexpr std::chrono::seconds kSleepyWaitLimit{180};
constexpr std::chrono::seconds kSleepyDialPause{5};

struct SSHOptions {
  long long stackID = 0;
  long long companyID = 0;
  bool insecure = false;
  std::string target;
};

struct StackChoice {
  std::shared_ptr<state::State> target;  // null when no target is in use
  int64_t companyID = 0;
  api::Stack stack;
};

// Without --stack-id a target is required and supplies the stack. With it the target is optional,
// and serves only if it names the same stack and has a company.
StackChoice chooseStack(const Context& ctx, const api::Client& client, const SSHOptions& o) {
  StackChoice c;
  int64_t stackID = o.stackID;
  if (stackID == 0) {
    c.target = loadTarget(ctx, o.target);
    ensureStateService(*c.target, "stack");
    stackID = c.target->StackID;
    if (stackID == 0) throw Error("no stack in .talvostate. Run 'dorezuze stacks push' first or pass --stack-id");
  } else {
    std::shared_ptr<state::State> loaded;
    try {
      loaded = loadTarget(ctx, o.target);
    } catch (const std::exception&) {
      // No usable project here: the stack is looked up by its ID alone.
    }
    if (loaded) {
      ensureStateService(*loaded, "stack");
      // A target bound to another stack must not be adopted: stackEndpoint would write this
      // stack's address into it, or fall back to the wrong machine.
      if (loaded->StackID == stackID && loaded->CompanyID != 0) c.target = loaded;
    }
  }

  // The search through companies is left for a bare --stack-id, when neither a flag nor a matching
  // target tells the company.
  if (o.stackID == 0 || o.companyID != 0 || c.target) {
    c.companyID = chooseProjectCompanyID(ctx, client, c.target.get(), o.companyID, "--company");
    c.stack = api::GetStack(client, c.companyID, stackID);
  } else {
    auto found = findStackInCompanies(ctx, client, 0, stackID);
    c.companyID = found.company.ID;
    c.stack = std::move(found.stack);
  }
  return c;
}

// The stack record's endpoint (copied into the target in use), else the
// target's own.
api::VMSSH stackEndpoint(const api::Stack& stack, state::State* target) {
  api::VMSSH ep;
  if (!stack.SSH.Hostname.empty() && stack.SSH.Port != 0) {
    ep = stack.SSH;
    if (target) {
      // `ep` already holds what this run needs; the copy in the target serves as the fallback when
      // a later record has no endpoint.
      target->SSH = {ep.Hostname, ep.Port, ep.Username};
      try {
        target->Save();
      } catch (const std::exception&) {
        // The next command refreshes it again.
      }
    }
  } else if (target && !target->SSH.Hostname.empty() && target->SSH.Port != 0) {
    ep = {target->SSH.Hostname, target->SSH.Port, target->SSH.Username};
  } else {
    throw Error("stack has no SSH endpoint yet");
  }
  // Filled in after the save, so the target keeps the user name as the record gave it, even an
  // empty one.
  if (ep.Username.empty()) ep.Username = "root";
  return ep;
}

// A sleepy stack's machine may still be booting: its port refuses or drops
// connections for a while, so dialling is retried until the wait limit.
sshx::Client dialStack(const Context& ctx, config::Config& cfg, const api::VMSSH& ep, bool insecure, bool sleepy) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  for (;;) {
    try {
      return dialRemembered(ctx, cfg, ep.Hostname, ep.Port, ep.Username, insecure);
    } catch (...) {
      if (!sleepy) throw;
      // The clock starts at the first failure, so a slow first dial does not use up the limit. It
      // is read only after a failed dial: with failures at 0 and 178 seconds the loop still pauses
      // for 5 and dials again at 183, and a failure there is final.
      if (!deadline) deadline = ctx.clock->monotonic() + kSleepyWaitLimit;
      if (!isSSHConnectionError(std::current_exception()) || ctx.clock->monotonic() > *deadline) throw;
    }
    *ctx.err << "Waiting for sleepy stack SSH to become ready...\n";
    ctx.err->flush();
    ctx.clock->sleep(kSleepyDialPause);
  }
}

void runWithStack(const Context& ctx, config::Config& cfg, const api::Client& client, StackChoice& c,
                  const SSHOptions& o, const std::vector<std::string>& args, std::optional<int>& remoteStatus) {
  // Read before the record is replaced below, so the retry choice matches the flag the lease was
  // taken with.
  const bool sleepy = c.stack.Sleepy;
  // Waking may have given the stack its endpoint.
  if (sleepy) c.stack = api::GetStack(client, c.companyID, c.stack.ID);
  // The key has to be on the stack before dialling, since the login relies on it.
  withContext("add ssh key", [&] { installStackSSHKey(client, c.companyID, c.stack.ID, cfg.SSH.PublicKey); });
  const api::VMSSH ep = stackEndpoint(c.stack, c.target.get());

  sshx::Client conn = dialStack(ctx, cfg, ep, o.insecure, sleepy);
  const int status = runRemote(ctx, conn, kStackDir, args);
  // Closed before the status is looked at, so a failing command also ends its connection in order.
  conn.close();
  if (status != 0) {
    // Noted outside the exception as well, because the lease's end may replace the exception with
    // a joined error that no longer has the type SSHExitError.
    remoteStatus = status;
    throw SSHExitError(status);
  }
}

void runSSH(const Context& ctx, const std::vector<std::string>& args, const SSHOptions& o) {
  auto cc = loadConfigAndClient(ctx);
  // Comes before the stack work because runWithStack sends cfg.SSH.PublicKey to the platform.
  ensureConfigSSHKey(ctx, cc.cfg);
  StackChoice c = chooseStack(ctx, cc.client, o);

  std::optional<int> remoteStatus;
  auto lease = deploy::MaintenanceLease::take(ctx, cc.client, c.companyID, c.stack.ID, c.stack.Sleepy);
  try {
    deploy::holdingLease(*lease, [&] { runWithStack(ctx, cc.cfg, cc.client, c, o, args, remoteStatus); });
  } catch (const SSHExitError&) {
    // A remote exit that arrives unjoined already carries its status and passes through unchanged.
    throw;
  } catch (const Error& e) {
    // A release error joined to the remote status must not lose the status:
    // keep the remote exit in the chain below the joined message.
    if (remoteStatus) throw Error(e.what(), std::make_exception_ptr(SSHExitError(*remoteStatus)));
    throw;
  }
}

}  // namespace

std::unique_ptr<cli::Command> NewSSHCmd() {
  auto cmd = std::make_unique<cli::Command>("ssh [--stack-id id] [command [args...]]",
                                            "Open an interactive SSH session to the stack as root, or run a command");
  // Options after the first word belong to the remote command: in `ssh ls -l` the -l goes to ls.
  cmd->stopAtFirstArg = true;
  auto o = std::make_shared<SSHOptions>();
  cmd->idFlag("stack-id", "", &o->stackID, "Stack ID to connect to (defaults to .talvostate)");
  cmd->idFlag("company", "", &o->companyID, "Company ID to use when stack-id is provided");
  cmd->boolFlag("insecure-skip-host-key", "", &o->insecure, "Skip SSH host key verification");
  addTargetFlag(*cmd, &o->target);
  cmd->run = [o](cli::Invocation& inv) { runSSH(inv.ctx, inv.args, *o); };
  return cmd;
}

}  // namespace dz::commands::stacks
