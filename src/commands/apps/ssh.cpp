// apps ssh.
#include "commands/apps/apps.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/remote_shell.hpp"
#include "commands/common/ssh_identity.hpp"

namespace dz::commands::apps {

namespace {

struct SSHOptions {
  long long appID = 0;
  long long companyID = 0;
  bool insecure = false;
};

void runSSH(const Context& ctx, const std::vector<std::string>& args, const SSHOptions& o) {
  auto cc = loadConfigAndClient(ctx);
  ensureConfigSSHKey(ctx, cc.cfg);
  CompanyApp e;
  if (o.appID != 0) {
    e = findAppInCompanies(ctx, cc.client, o.companyID, o.appID);
  } else {
    if (!args.empty()) throw Error("provide --app-id when running a remote command");
    e = selectCompanyApp(ctx, listAppsAcrossCompanies(ctx, cc.client, o.companyID));
  }
  withContext("set ssh keys", [&] { installAppSSHKey(cc.client, e.company.ID, e.app.ID, cc.cfg.SSH.PublicKey); });
  const AppEndpoint ep = appSSHEndpoint(e.app);

  int status = 0;
  {
    sshx::Client conn = dialRemembered(ctx, cc.cfg, ep.host, ep.port, ep.user, o.insecure);
    status = runRemote(ctx, conn, "", args);
  }
  // Leaves at once with the remote status: nothing else is printed.
  if (status != 0) ctx.exit(status);
}

}  // namespace

std::unique_ptr<cli::Command> NewAppSSHCmd() {
  auto cmd = std::make_unique<cli::Command>("ssh [--app-id id] [command [args...]]",
                                            "Open an interactive SSH session to an app, or run a command");
  cmd->stopAtFirstArg = true;
  auto o = std::make_shared<SSHOptions>();
  cmd->idFlag("app-id", "", &o->appID, "App ID to connect to");
  cmd->idFlag("company", "", &o->companyID, "Company ID to use");
  cmd->boolFlag("insecure-skip-host-key", "", &o->insecure, "Skip SSH host key verification");
  cmd->run = [o](cli::Invocation& inv) { runSSH(inv.ctx, inv.args, *o); };
  return cmd;
}

}  // namespace dz::commands::apps
