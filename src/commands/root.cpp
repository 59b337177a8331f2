#include "commands/root.hpp"

#include "api/api_error.hpp"
#include "base/build_info.hpp"
#include "commands/account/companies.hpp"
#include "commands/account/login.hpp"
#include "commands/apps/apps.hpp"
#include "commands/domains/domains.hpp"
#include "commands/pages/pages.hpp"
#include "commands/stacks/push.hpp"
#include "commands/stacks/stacks.hpp"
#include "commands/upkeep/ai_skills.hpp"
#include "commands/upkeep/update.hpp"
#include "commands/upkeep/upkeep.hpp"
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

  root->add(upkeep::NewVersionCmd());
  root->add(upkeep::NewUpdateCmd(build::kVersion));
  root->add(NewLoginCmd());
  root->add(NewLogoutCmd());
  root->add(NewCompaniesCmd());
  root->add(domains::NewDomainsCmd());
  root->add(upkeep::NewInstallAISkillsCmd());
  root->add(upkeep::NewCompletionCmd());
  root->add(stacks::NewStacksCmd());
  root->add(stacks::NewPushCmd());
  root->add(apps::NewAppsCmd());
  root->add(pages::NewPagesCmd());
  root->add(upkeep::NewHelpCmd());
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
  return 1;
}

int runMain(Context& ctx, const std::vector<std::string>& args) {
  auto usage = std::make_shared<upkeep::UsageSlot>();
  auto root = NewRootCmd(usage);
  std::shared_ptr<upkeep::UpdateChannel> updates;
  if (upkeep::shouldCheckForUpdate(args))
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
