#include "commands/root.hpp"

#include "api/api_error.hpp"
#include "base/build_info.hpp"
#include "base/signal_watch.hpp"
#include "commands/account/companies.hpp"
#include "commands/account/login.hpp"
#include "commands/apps/apps.hpp"
#include "commands/cicd/setup_cicd.hpp"
#include "commands/common/flag_values.hpp"
#include "commands/domains/domains.hpp"
#include "commands/pages/pages.hpp"
#include "commands/stacks/push.hpp"
#include "commands/stacks/stacks.hpp"
#include "commands/upkeep/install_ai_skills.hpp"
#include "commands/upkeep/man.hpp"
#include "commands/upkeep/update.hpp"
#include "commands/upkeep/upkeep.hpp"
#include "sshx/client.hpp"
#include "term/errors.hpp"
#include "term/visible.hpp"

namespace dz::commands {

std::unique_ptr<cli::Command> NewRootCmd(std::shared_ptr<upkeep::UsageSlot> usage) {
  auto root =
      std::make_unique<cli::Command>(build::kProgramName, "Deploy and manage Talvo stacks, pages and applications");
  root->version = build::kVersion;
  root->persistentPreRun = [usage](cli::Invocation& inv) {
    if (usage) upkeep::trackInvocation(inv, *usage);
  };

  // Each top-level command is built when the command line reaches it; the
  // summaries here are what help and completion list for the others.
  root->addLazy("version", "Print the dorezuze version", {}, upkeep::NewVersionCmd);
  root->addLazy("update", "Check for a newer version and update if available", {},
                [] { return upkeep::NewUpdateCmd(build::kVersion); });
  root->addLazy("login", "Authenticate with Talvo", {}, NewLoginCmd);
  root->addLazy("logout", "Revoke the CLI API token and clear local authentication", {}, NewLogoutCmd);
  root->addLazy("companies", "List companies visible to your token", {}, NewCompaniesCmd);
  root->addLazy("domains", "Manage company domains", {"domain"}, domains::NewDomainsCmd);
  root->addLazy("install-ai-skills", "Install the built-in talvo-deploy AI skill into detected AI tools", {},
                upkeep::NewInstallAISkillsCmd);
  root->addLazy("completion", "Generate shell completion scripts", {}, upkeep::NewCompletionCmd);
  root->addLazy("stacks", "Manage Talvo stacks (docker-compose based)", {"stack"}, [] {
    auto group = stacks::NewStacksCmd();
    group->add(cicd::NewSetupCICDCmd());
    return group;
  });
  root->addLazy("push", "Build, export and deploy the current project to a Talvo stack", {}, stacks::NewPushCmd);
  root->addLazy("apps", "Manage Talvo applications", {"app"}, apps::NewAppsCmd);
  root->addLazy("pages", "Manage Talvo Pages static sites", {"page"}, pages::NewPagesCmd);
  root->addLazy("help [command]", "Help about any command", {}, upkeep::NewHelpCmd);
  root->addLazy("man", "Write the manual pages", {}, upkeep::NewManCmd).hidden = true;
  addSharedFlagValues(*root);
  return root;
}

int reportError(const Context& ctx, const std::exception_ptr& err) {
  auto& out = *ctx.err;
  // Messages often carry outside text (answers, names): controls in it are
  // shown escaped, line ends and tabs kept.
  const term::VisibleOptions multiLine{.keepNewlines = true, .keepTabs = true};
  if (const auto* e = findInChain<SSHExitError>(err)) {
    out << term::visible(errorMessage(err), multiLine) << "\n";
    return e->code();
  }
  if (const auto* e = findInChain<PrettyError>(err)) {
    out << e->what();
    return 1;
  }
  if (const auto* e = findInChain<api::APIError>(err)) {
    if (e->status() == 500) {
      out << "dorezuze: server returned error 500.\n"
          << "The error has been logged and will likely be fixed very soon.\n"
          << "If you need more details, contact support at " << build::kSupportURL << "\n";
      return 1;
    }
    if (e->status() == 504) {
      out << NewPrettyError("Backend API timed out", "detail", "The Talvo platform did not respond after 3 attempts.",
                            "next", "Please wait a moment and try again.", "support", build::kSupportURL)
                 .what();
      return 1;
    }
  }
  out << "dorezuze: " << term::visible(errorMessage(err), multiLine) << "\n";
  if (const auto* e = findInChain<sshx::HostKeyMismatch>(err))
    out << "  If the machine's host key was replaced on purpose, record the new one with:\n    "
        << "dorezuze stacks trust-host-key --fingerprint " << e->presentedFingerprint() << "\n";
  return 1;
}

int runMain(Context& ctx, const std::vector<std::string>& args) {
  forgetInterrupt();  // one that ended an earlier in-process run
  auto usage = std::make_shared<upkeep::UsageSlot>();
  auto root = NewRootCmd(usage);
  std::shared_ptr<upkeep::UpdateChannel> updates;
  if (ctx.updateCheck && upkeep::shouldCheckForUpdate(args))
    updates = upkeep::StartUpdateCheck(ctx.addresses.releaseSite, build::kVersion);
  try {
    cli::execute(*root, ctx, args);
  } catch (const ExitRequest& e) {
    return e.code();
  } catch (...) {
    return reportError(ctx, std::current_exception());
  }
  // On success: wait briefly for the usage event, then any update notice.
  upkeep::finishUsage(ctx, *usage);
  upkeep::printPendingUpdateNotice(*ctx.err, build::kVersion, updates.get());
  return 0;
}

}  // namespace dz::commands
