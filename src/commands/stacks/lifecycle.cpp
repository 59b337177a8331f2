/*
 * Builds the command that sends one action word to the platform for a single stack and turns the
 * answer into terminal output. The factory stores the word in options shared with the run
 * callback, which settles the stack and company, makes one API call and prints the result. A
 * non-zero status becomes an error, so the command fails.
 */
#include "commands/stacks/lifecycle.hpp"

#include <fmt/format.h>

#include "api/stacks.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/stacks/common.hpp"
#include "commands/stacks/stack_ref.hpp"
#include "term/output.hpp"
#include "term/visible.hpp"

namespace dz::commands::stacks {

namespace {

struct LifecycleOptions {
  std::string action;  // the platform's word: start, stop, restart, up, down
  StackRef ref;
};

void runLifecycle(const Context& ctx, const LifecycleOptions& o, const std::vector<std::string>&) {
  const std::string& action = o.action;
  auto cc = loadConfigAndClient(ctx);
  const api::Client& client = cc.client;

  auto ref = o.ref.resolve(ctx);
  const int64_t stackID = ref.stackID;
  int64_t companyID = ref.companyID;
  // The saved name belongs to the saved stack, so it is used only when the IDs match; for another
  // stack it stays empty.
  std::string stackName = stackID == ref.target->StackID ? ref.target->StackName : "";
  // Zero means the company is not known yet; the search supplies the name as well.
  if (companyID == 0) {
    auto found = findStackInCompanies(ctx, client, 0, stackID);
    companyID = found.company.ID;
    stackName = found.stack.Name;
  }

  api::StackActionResponse res = api::StackAction(client, companyID, stackID, action);
  // The platform passes on what the stack's engine said: shown, never
  // obeyed by the terminal.
  const term::VisibleOptions lines{.keepNewlines = true, .keepTabs = true};
  if (!res.Message.empty()) *ctx.out << term::okLabel() << " " << term::visible(res.Message, lines) << "\n";
  // A platform that answers with no message still carried the action out.
  if (res.Message.empty() && res.Status == 0)
    *ctx.out << "    " << term::okLabel() << " " << action << " requested for stack "
             << quote(term::visible(stackName.empty() ? std::to_string(stackID) : stackName)) << "\n";
  if (res.Status == 0) return;
  // What went to stdout must be out before stderr is written, or the two could show in the wrong
  // order.
  ctx.out->flush();
  if (!res.Stdout.empty()) *ctx.err << term::visible(res.Stdout, lines) << "\n";
  if (!res.Stderr.empty()) *ctx.err << term::visible(res.Stderr, lines) << "\n";
  throw Error(fmt::format("{} exited with status {}", action, res.Status));
}

}  // namespace

std::unique_ptr<cli::Command> NewLifecycleCmd(const std::string& action, const std::string& shortHelp) {
  auto cmd = std::make_unique<cli::Command>(action, shortHelp);
  cmd->args = cli::ArgsRule::none();
  // The flags bound to ref and the callback use the same object, which the callback's copy of the
  // pointer keeps alive.
  auto o = std::make_shared<LifecycleOptions>();
  o->action = action;
  o->ref.bind(*cmd, {});
  cmd->run = [o](cli::Invocation& inv) { runLifecycle(inv.ctx, *o, inv.args); };
  return cmd;
}

}  // namespace dz::commands::stacks
