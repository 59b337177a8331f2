#include "commands/stacks/init.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "api/api_error.hpp"
#include "api/stacks.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/display.hpp"
#include "commands/common/host_keys.hpp"
#include "commands/common/plan_prompts.hpp"
#include "commands/common/ssh_identity.hpp"
#include "commands/common/ssh_wait.hpp"
#include "commands/stacks/ask.hpp"
#include "commands/stacks/common.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/visible.hpp"

namespace dz::commands::stacks {

namespace {

constexpr std::chrono::seconds kSSHWaitLimit{180};
constexpr std::chrono::seconds kHostKeyCheckTimeout{5};

// A machine that was rebuilt or re-keyed no longer presents the key
// recorded for its endpoint; every later connection would fail, so the
// project is not ready. A machine that does not answer yet, or an endpoint
// with no recorded key, is left to the first connection.
void checkRecordedHostKey(const config::Config& cfg, const api::VMSSH& ssh, const std::string& targetFlag) {
  if (knownHostKey(cfg, ssh.Hostname, static_cast<int>(ssh.Port)).empty()) return;
  HostKeyComparison c;
  try {
    c = compareHostKey(cfg, ssh.Hostname, static_cast<int>(ssh.Port), kHostKeyCheckTimeout);
  } catch (const std::exception&) {
    return;
  }
  if (c.matches()) return;
  throw Error(fmt::format(
      "stack machine {} no longer presents the host key recorded for it\n  presented key: {}\n  recorded key:  {}\n"
      "  If the machine's host key was replaced on purpose, record the new one with:\n    {}",
      term::shownText(c.address), c.presentedFingerprint, c.recordedFingerprint,
      trustHostKeyCommand(c.presentedFingerprint, targetFlag)));
}

void step(const Context& ctx, std::string_view title) { *ctx.out << term::stepLabel(title) << '\n'; }
std::string ok() { return term::okLabel(); }
std::string bang() { return term::yellow("!"); }

// Forgets the stack and its SSH endpoint but leaves CompanyID alone, and changes memory only. The
// caller decides whether the company goes too and must call Save() itself.
void clearStack(state::State& t) {
  t.StackID = 0;
  t.StackName.clear();
  t.ProfileID = 0;
  t.SSH = {};
}

ConfigAndClient loggedIn(const Context& ctx) {
  try {
    return loadConfigAndClient(ctx);
  } catch (...) {
    auto cause = std::current_exception();
    throw Error("not logged in: " + errorMessage(cause) + "\n  Run 'dorezuze login' first", cause);
  }
}

// --stack-id: a different stack than the stored one resets the binding;
// a stack not bound yet is looked up across the user's companies.
void bindRequestedStack(const Context& ctx, const api::Client& client, state::State& t, const InitOptions& o) {
  // Zero means the option was not given, so the stored binding stands.
  if (o.stackID == 0) return;
  // With 12 stored and 15 requested, the binding is cleared and 15 is looked up below. With 15
  // stored and 15 requested nothing is cleared, and the next check returns without a lookup.
  if (t.StackID != 0 && t.StackID != o.stackID) {
    *ctx.err << fmt::format("\n{} Switching stack from id={} ({}) to id={} — resetting saved state.\n", bang(),
                            t.StackID, quote(t.StackName), o.stackID);
    clearStack(t);
    // The requested stack may belong to another company, so the stored company cannot be kept; the
    // lookup below supplies the right one.
    t.CompanyID = 0;
  }
  if (t.StackID != 0) return;
  step(ctx, "Looking up stack by ID");
  FoundStack found = findStackByID(ctx, client, o.companyID, o.stackID);
  t.CompanyID = found.companyID;
  // A reply without an ID falls back to the requested one, since a stored 0 would read as "no
  // stack" in the later steps and lead to a new one being made.
  t.StackID = found.stack.ID != 0 ? found.stack.ID : o.stackID;
  t.StackName = found.stack.Name;
  t.ProfileID = found.stack.ProfileID;
  t.Save();
  *ctx.out << fmt::format("    {} Found stack id={} name={} in company_id={}\n", ok(), t.StackID, quote(t.StackName),
                          t.CompanyID);
}

// A stored stack the platform no longer has is forgotten (the company
// stays), so a new one is made in the same run.
void verifyStoredStack(const Context& ctx, const api::Client& client, state::State& t) {
  // Nothing is bound on a first run, so there is nothing to ask the platform about.
  if (t.StackID == 0) return;
  step(ctx, "Verifying existing stack");
  try {
    api::Stack stack = api::GetStack(client, t.CompanyID, t.StackID);
    *ctx.out << fmt::format("    {} Reusing stack id={} name={}\n", ok(), stack.ID, quote(stack.Name));
  } catch (...) {
    auto ep = std::current_exception();
    // Only a definite "not found" may drop the binding. A network or permission error ends the
    // command instead, because forgetting a live stack would make this same run go on to pick or
    // create another.
    if (!api::isNotFoundAPIError(ep)) throwWrapped("get stack", ep);
    *ctx.err << fmt::format("    {} Stack id={} no longer exists — will create a new one.\n", bang(), t.StackID);
    clearStack(t);
    // Saved at once, so the stale ID is gone from disk even if choosing a new stack fails.
    t.Save();
  }
}

void runStackPhase(const Context& ctx, state::State& t, const InitOptions& o) {
  ConfigAndClient cc = loggedIn(ctx);
  const api::Client& client = cc.client;
  auto& out = *ctx.out;

  bindRequestedStack(ctx, client, t, o);
  verifyStoredStack(ctx, client, t);

  step(ctx, "Selecting company");
  if (t.CompanyID != 0) {
    out << fmt::format("    {} Reusing company_id={} from .talvostate\n", ok(), t.CompanyID);
  } else {
    t.CompanyID = endOfInputIsError(
        "Select a company:", [&] { return chooseCompanyID(ctx, client, o.companyID, o.noInput, "--company-id"); });
    t.Save();
    out << fmt::format("    {} Using company_id={}\n", ok(), t.CompanyID);
  }

  step(ctx, "Ensuring stack exists");
  if (t.StackID != 0) {
    out << fmt::format("    {} Stack id={} name={} is ready\n", ok(), t.StackID, quote(t.StackName));
  } else {
    ChosenStack chosen =
        chooseOrCreateStack(ctx, cc.cfg, client, t.CompanyID, o.name, o.profileID, o.noInput, t.TargetName());
    t.StackID = chosen.stackID;
    t.StackName = chosen.name;
    t.ProfileID = chosen.profileID;
    t.Save();
  }

  step(ctx, "Preparing SSH keypair");
  bool generated = ensureConfigSSHKey(ctx, cc.cfg);
  out << "    " << ok() << " "
      << (generated ? "Generated new ed25519 SSH keypair and saved to config"
                    : "Reusing existing ed25519 keypair from config")
      << "\n";

  step(ctx, "Installing SSH public key on stack");
  try {
    installStackSSHKey(client, t.CompanyID, t.StackID, cc.cfg.SSH.PublicKey);
  } catch (...) {
    auto cause = std::current_exception();
    throw Error("add ssh key: " + errorMessage(cause) +
                    "\nRun the same command again to retry. Your stack and SSH keypair have been saved and will be "
                    "reused.",
                cause);
  }
  out << "    " << ok() << " SSH public key is installed on stack\n";

  step(ctx, "Waiting for stack VM SSH endpoint");
  out.flush();
  api::VMSSH ssh = waitForSSH(ctx, client, t.CompanyID, t.StackID, kSSHWaitLimit);
  t.SSH.Hostname = ssh.Hostname;
  t.SSH.Port = ssh.Port;
  t.SSH.Username = ssh.Username;
  t.Save();
  out << fmt::format("    {} SSH endpoint: {}\n", ok(),
                     term::cyan(term::shownText(fmt::format("{}@{}:{}", ssh.Username, ssh.Hostname, ssh.Port))));
  if (o.keep) {
    out.flush();
    checkRecordedHostKey(cc.cfg, ssh, o.target);
  }

  out << fmt::format("\n{} Ready. Run {} to deploy.\n", ok(),
                     term::bold(commandWithTarget("dorezuze stacks push", o.target)));
}

}  // namespace

void runInit(const Context& ctx, const InitOptions& o) {
  // Zero passes, as it is the value of an option that was not given; only negative IDs are refused
  // here.
  if (o.companyID < 0 || o.profileID < 0 || o.stackID < 0)
    throw Error("company, profile and stack IDs must be positive integers");
  step(ctx, "Preparing project for Talvo deployment");
  auto target = loadTarget(ctx, o.target);
  ensureStateService(*target, "stack");
  // A false result is a normal end, not an error: guidance was printed, and the command stops
  // before any stack is touched.
  if (!prepareProjectFiles(ctx, *target, o)) return;
  runStackPhase(ctx, *target, o);
}

std::unique_ptr<cli::Command> NewInitCmd() {
  auto cmd = std::make_unique<cli::Command>("init", "Generate deployment files and set up a Talvo stack");
  cmd->args = cli::ArgsRule::none();
  cmd->longHelp =
      "Prepare the current project for deployment to Talvo.\n"
      "\n"
      "Phase 1 — File generation:\n"
      "  Generates a Dockerfile and docker-compose.talvo.yml using an AI coding assistant\n"
      "  (skipped if both files already exist and you choose to keep them or use --keep).\n"
      "\n"
      "Phase 2 — Stack setup:\n"
      "  Selects a company, creates or reuses a Talvo stack, installs the SSH key,\n"
      "  and waits for the VM SSH endpoint to become available.\n"
      "\n"
      "Run 'dorezuze stacks push' after init to build and deploy.";
  auto o = std::make_shared<InitOptions>();
  cmd->stringFlag("name", "", &o->name, "Stack name (defaults to current directory name)");
  cmd->idFlag("company-id", "", &o->companyID, "Company ID to use", cli::Command::IdCheck::ByCommand);
  cmd->idFlag("profile-id", "", &o->profileID, "Stack profile (VM size) ID", cli::Command::IdCheck::ByCommand);
  cmd->idFlag("stack-id", "", &o->stackID, "Use this existing stack ID (looked up across all your companies)",
              cli::Command::IdCheck::ByCommand);
  cmd->boolFlag("single", "", &o->single, "Force single-image mode (use root Dockerfile or --dockerfile)");
  cmd->boolFlag("multi", "", &o->multi,
                "Force multi-image (monorepo) mode; requires >=2 Dockerfiles in subdirectories");
  cmd->stringFlag("frontend", "", &o->frontend,
                  "Multi-image only: name of the service that publishes port 80 (e.g. \"api\")");
  cmd->stringFlag("dockerfile", "", &o->dockerfile,
                  "Path to Dockerfile (relative to project root; used to detect build mode)");
  cmd->boolFlag("disable-ai", "", &o->disableAI, "Skip AI tool launch; print manual guidance instead");
  cmd->boolFlag("keep", "", &o->keep, "Keep existing Dockerfile and docker-compose.talvo.yml without prompting");
  cmd->boolFlag("no-input", "", &o->noInput, "Non-interactive; use --keep to preserve existing deployment files");
  addTargetFlag(*cmd, &o->target);
  // The plan's and the compose file's questions are asked by shared code.
  cmd->endOfInput =
      "no answer: standard input ended before a question was answered (run in a terminal, or pass --no-input with "
      "the flags that settle it)";
  cmd->run = [o](cli::Invocation& inv) {
    if (o->single && o->multi) throw Error("--single and --multi are mutually exclusive");
    runInit(inv.ctx, *o);
  };
  return cmd;
}

}  // namespace dz::commands::stacks
