/*
 * Brings back an earlier release: its images get their compose names again, its compose file is
 * uploaded and the stack is brought up. runRollback resolves the target and opens the connection,
 * and rollBack does the work on it. All checks and the question in confirm come before the first
 * change, so a refusal leaves the stack as it was. The changes then run in a fixed order of tags,
 * compose file, up and record, each step relying on the one before.
 */
#include "commands/stacks/rollback.hpp"

#include <fmt/format.h>

#include "api/stacks.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/display.hpp"
#include "commands/common/stack_deploy.hpp"
#include "deploy/release_record.hpp"
#include "commands/stacks/stack_machine.hpp"
#include "deploy/release_store.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"
#include "term/visible.hpp"

namespace dz::commands::stacks {

namespace {

// A value of 0 in `to` means that no release was named; the choice is then left to
// deploy::rollbackChoice.
struct RollbackOptions {
  long long to = 0;
  bool force = false;
  bool noInput = false;
  bool insecure = false;
  std::string target;
};

// Flushed at once so that the heading is visible while the step below it is still running.
void heading(const Context& ctx, std::string_view title) {
  *ctx.out << term::stepLabel(title) << "\n";
  ctx.out->flush();
}

// Gives "release 4 (TIME, commit abc123)", or "release 4 (TIME)" when no commit was recorded.
std::string describe(const deploy::Release& r) {
  std::string d = fmt::format("release {} ({}", r.id, term::visible(r.time));
  if (!r.commit.empty()) d += ", commit " + term::visible(r.commit);
  return d + ")";
}

// Returns only when the rollback may go ahead; every other outcome throws. --force is tested
// first, so it wins when --no-input is given too.
void confirm(const Context& ctx, const RollbackOptions& o, const deploy::Release& chosen,
             const deploy::Release& current) {
  if (o.force) return;
  // Names the chosen ID outright, so that running the suggested command picks the same release
  // even if another has been recorded since.
  const std::string retry = commandWithTarget(fmt::format("dorezuze stacks rollback --to {} --force", chosen.id), o.target);
  if (o.noInput) throw Error("rollback needs a yes: run with --force to roll back without a question: " + retry);
  const std::string question =
      fmt::format("Replace {} with {} on the stack? [y/N] ", describe(current), describe(chosen));
  bool yes = false;
  try {
    // End of input is kept apart from a "no": it usually means there is nobody to ask, so the
    // error gives the command that works without a question.
    yes = term::AskYesNo(ctx, question, term::YesAnswers::YOrYesAnyCase);
  } catch (const EOFError&) {
    throw Error("rollback not confirmed: standard input ended; to roll back without a question run: " + retry);
  }
  if (!yes) throw Error("aborted by user; nothing was changed");
}

void rollBack(const Context& ctx, ConfigAndClient& cc, const state::State& target, const RollbackOptions& o,
              sshx::Client& conn) {
  deploy::RemoteReleases store(conn, ctx.addresses.stackDir);
  const std::vector<deploy::Release> releases = store.list();
  if (releases.empty()) throw Error("no releases recorded on the stack machine yet; nothing to roll back to");
  const deploy::Release& chosen = deploy::rollbackChoice(releases, o.to);
  // The newest release is last in the list. This is a reference into releases, which therefore has
  // to stay unchanged until the end of the function.
  const deploy::Release& current = releases.back();
  if (chosen.id == current.id) throw Error(fmt::format("release {} is the current release already", chosen.id));
  // Both halves are needed: the images to tag and the compose file to upload.
  if (chosen.images.empty() || chosen.compose.empty())
    throw Error(fmt::format("release {} holds no images or compose file to bring back", chosen.id));
  // Looked up before the question, so that nobody is asked to confirm a rollback that cannot be
  // done.
  std::vector<std::string> missing = store.missingImages(chosen);
  if (!missing.empty())
    throw Error(fmt::format(
        "the images of release {} are no longer on the stack machine ({}); nothing was changed. Only the images "
        "of the newest releases are kept (push --keep-releases); deploy that code again with "
        "dorezuze stacks push",
        chosen.id, term::visible(join(missing, ", "))));
  confirm(ctx, o, chosen, current);

  heading(ctx, fmt::format("Rolling back to release {}", chosen.id));
  // Must come before "up": the compose file refers to images by name, and the names have to point
  // at the old images when the containers are created.
  store.restoreImages(chosen);
  *ctx.out << fmt::format("    {} Images of release {} tagged with their compose names\n", term::okLabel(), chosen.id);
  withContext("update compose",
              [&] { api::UpdateCompose(cc.client, target.CompanyID, target.StackID, chosen.compose, false); });
  *ctx.out << fmt::format("    {} Compose of release {} uploaded\n", term::okLabel(), chosen.id);

  heading(ctx, "Bringing stack up (docker compose up -d)");
  api::StackActionResponse res;
  withContext("stack up", [&] { res = api::StackAction(cc.client, target.CompanyID, target.StackID, "up"); });
  // The request itself can succeed while the compose command fails on the machine, so the status
  // is checked apart from exceptions. Both outputs go to standard error, each line marked with its
  // stream.
  if (res.Status != 0) {
    ctx.out->flush();
    // Standard output was flushed just above, so these lines follow the heading they belong to.
    for (const auto& piece : split(res.Stdout, '\n')) *ctx.err << "[stdout] " << term::visible(piece) << "\n";
    for (const auto& piece : split(res.Stderr, '\n')) *ctx.err << "[stderr] " << term::visible(piece) << "\n";
    throw Error(fmt::format("up exited with status {}\n  Note: the compose file of release {} has already been "
                            "uploaded to the stack.",
                            res.Status, chosen.id));
  }
  std::string message = trimSpace(res.Message);
  *ctx.out << fmt::format("    {} {}\n", term::okLabel(), message.empty() ? "Stack is up" : term::visible(message));

  // Reached only when up returned 0, so a failed rollback is not recorded. Only the names are
  // passed on, along with the chosen release as the one rolled back to.
  std::vector<std::string> names;
  for (const auto& [name, id] : chosen.images) names.push_back(name);
  TerminalDeployReporter reporter(ctx);
  deploy::recordRelease(ctx, conn, ctx.addresses.stackDir, names, chosen.compose, &chosen,
                        deploy::kDefaultKeptReleases, reporter);
}

void runRollback(const Context& ctx, const RollbackOptions& o) {
  // Refused before the target is loaded or a connection is made. 0 is let through, as it stands
  // for the default choice.
  if (o.to < 0) throw Error("--to must be a release ID (see dorezuze stacks releases)");
  auto target = loadTarget(ctx, o.target);
  requireInitialized(*target);
  auto cc = loadConfigAndClient(ctx);
  // The whole rollback, question included, runs inside the callback, because the connection is
  // handed out only for its duration.
  withStackMachine(ctx, cc, *target, o.insecure,
                   [&](sshx::Client& conn, const api::Stack&) { rollBack(ctx, cc, *target, o, conn); });
}

}  // namespace

std::unique_ptr<cli::Command> NewRollbackCmd() {
  auto cmd = std::make_unique<cli::Command>("rollback", "Bring back an earlier release recorded on the stack machine");
  cmd->longHelp =
      "Tag the images of an earlier release (the one before the current release, or --to ID) with the names\n"
      "the compose file uses, upload that release's compose file and bring the stack up. The rollback is\n"
      "recorded as a new release. See 'dorezuze stacks releases' for the IDs.";
  // Shared with the handler: the flags fill it in after this function has returned.
  auto o = std::make_shared<RollbackOptions>();
  cmd->intFlag("to", "", &o->to, "Release ID to bring back (default: the one before the current release)");
  cmd->boolFlag("force", "", &o->force, "Roll back without asking");
  cmd->boolFlag("no-input", "", &o->noInput, "Return an error instead of prompting (for automated/AI use)");
  cmd->boolFlag("insecure-skip-host-key", "", &o->insecure, "Skip SSH host key verification");
  addTargetFlag(*cmd, &o->target);
  cmd->run = [o](cli::Invocation& inv) { runRollback(inv.ctx, *o); };
  return cmd;
}

}  // namespace dz::commands::stacks
