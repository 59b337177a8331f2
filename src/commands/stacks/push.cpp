#include "commands/stacks/push.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "base/atomic_file.hpp"
#include "base/file_lock.hpp"
#include "base/interrupts.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/compose_prompts.hpp"
#include "commands/common/display.hpp"
#include "commands/common/plan_prompts.hpp"
#include "commands/common/stack_deploy.hpp"
#include "commands/stacks/ai_generate.hpp"
#include "commands/stacks/push_dry_run.hpp"
#include "commands/stacks/push_wait.hpp"
#include "deploy/release.hpp"
#include "dockerx/engine.hpp"
#include "term/color.hpp"
#include "term/errors.hpp"
#include "term/output.hpp"
#include "term/visible.hpp"

namespace dz::commands::stacks {

namespace {

void saveTarget(state::State& target) {
  withContext("save state", [&] { target.Save(); });
}

void status(const Context& ctx, const std::string& label, std::string_view text) {
  *ctx.out << "    " << label << " " << text << "\n";
}

// The compose file's text, or empty when it cannot be read.
std::string readComposeOrEmpty(const Context& ctx) {
  std::string content;
  try {
    readFileIfExists(ctx.resolve(deploy::kComposeFileName), content);
  } catch (...) {
    content.clear();
  }
  return content;
}

// The Dockerfile as the engine sees it from the build context: relative to
// the context when the context is a subdirectory.
std::string dockerfileForContext(const deploy::plannedImage& img) {
  const std::string context = img.Context.empty() ? "." : img.Context;
  if (img.Dockerfile.empty() || context == ".") return img.Dockerfile;
  auto rel = std::filesystem::path(img.Dockerfile).lexically_relative(context);
  if (rel.empty()) return img.Dockerfile;
  return rel.generic_string();
}

std::vector<deploy::DeployImage> deployImages(const deploy::buildPlan& plan, const deploy::deployOptions& opts) {
  std::vector<deploy::DeployImage> out;
  const bool multi = plan.Mode == deploy::buildModeMulti;
  for (const auto& img : plan.Images) {
    deploy::DeployImage d;
    d.tag = multi ? img.Tag : opts.Image;
    d.display = multi ? fmt::format("{} ({})", img.Tag, term::shownText(img.Dir)) : d.tag;
    d.context = img.Context.empty() ? "." : img.Context;
    d.dockerfile = dockerfileForContext(img);
    out.push_back(std::move(d));
  }
  return out;
}

// Steps 1 to 9: the target, the plan, the compose file and the engine.
deploy::buildPlan checkPrerequisites(const Context& ctx, state::State& target, const deploy::deployOptions& opts) {
  *ctx.out << term::stepLabel("Checking prerequisites") << "\n";
  ctx.out->flush();

  deploy::resolvedBuildPlan resolved = resolveBuildPlan(ctx, target, opts);
  if (!resolved.plan) throw NewPrettyError("Dockerfile not found", "run", "dorezuze stacks init");
  const deploy::buildPlan& plan = *resolved.plan;
  ensureComposeFile(ctx, opts.NoInput);
  if (resolved.changed) saveTarget(target);

  try {
    dockerx::EnsureRuntime(ctx);
  } catch (...) {
    throw NewPrettyError("Docker or Podman is not available", "tried", "docker info, podman info", "hint",
                         "Make sure Docker or Podman is installed and its daemon is running.", "docker",
                         "https://docs.docker.com/get-docker/", "podman",
                         "https://podman.io/getting-started/installation");
  }

  const bool multi = plan.Mode == deploy::buildModeMulti;
  if (multi) {
    if (confirmBuildPlan(ctx, plan, &target, opts.NoInput)) saveTarget(target);
    if (opts.Image != deploy::kDefaultImageTag)
      *ctx.out << fmt::format("    {} --image is ignored in multi-image mode (each sub-project gets its own tag)\n",
                              term::yellow("!"));
  }

  if (multi) {
    *ctx.out << fmt::format("    {} {} Dockerfile(s) and {} are present\n", term::okLabel(), plan.Images.size(),
                            dockerx::selectedEngine());
  } else if (!plan.Images.empty() && !plan.Images.front().Dockerfile.empty()) {
    *ctx.out << fmt::format("    {} Dockerfile ({}), {} and docker CLI are present\n", term::okLabel(),
                            term::shownText(plan.Images.front().Dockerfile), deploy::kComposeFileName);
  } else {
    status(ctx, term::okLabel(), "Dockerfile, docker-compose.talvo.yml and docker CLI are present");
  }
  ctx.out->flush();

  if (multi) {
    std::string content = readComposeOrEmpty(ctx);
    resolvedFrontend frontend = resolveFrontend(ctx, plan, target, content, opts);
    if (frontend.changed) saveTarget(target);
    bool wroteStub = validateOrPatchComposeForMulti(ctx, plan, frontend.frontend, opts.NoInput);
    if (wroteStub && !opts.NoInput) {
      std::vector<std::string> names;
      for (const auto& img : plan.Images) names.push_back(img.Name);
      // A declined or missing assistant leaves the stub as written.
      offerAIGeneration(ctx, false, false, names, frontend.frontend);
    }
  } else {
    std::string content;
    bool read = false;
    try {
      read = readFileIfExists(ctx.resolve(deploy::kComposeFileName), content);
    } catch (...) {
      read = false;
    }
    if (read && !content.empty() && content.find(deploy::kDefaultImageTag) == std::string::npos)
      fixComposeForPush(ctx, opts.NoInput);
  }
  return plan;
}

// One push of a project at a time: a second one would switch a sleepy
// stack's maintenance off under the first, or bring the stack up between
// the first's transfer and its compose upload. Held for the whole push,
// beside .talvostate.
std::unique_ptr<RunLock> lockProjectPush(const Context& ctx, const state::State& target) {
  std::filesystem::path lockFile = ctx.resolve(target.Path());
  lockFile += ".push.lock";
  try {
    return std::make_unique<RunLock>(lockFile, "push of target " + quote(target.TargetName()));
  } catch (const RunLockBusy& busy) {
    throw Error("another push of this project is running" +
                (busy.holder().empty() ? std::string() : " (" + busy.holder() + ")") +
                "; wait for it to end, or stop it first");
  }
}

// Push's own flags beside the shared deployment options.
struct PushOptions {
  deploy::deployOptions deploy;
  long long keepReleases = deploy::kDefaultKeptReleases;
  bool wait = false;
  std::string waitTimeout = "2m";
  bool dryRun = false;
};

// Builds what a push would send (unless --no-build) and reports the rest of
// the push without doing it.
void runDryRun(const Context& ctx, ConfigAndClient& cc, const state::State& target, const deploy::DeployRequest& req,
               deploy::StackMachine& machine) {
  if (req.noBuild) {
    status(ctx, term::skipLabel(), "Skipping docker build (--no-build)");
  } else {
    for (const auto& img : req.images) {
      *ctx.out << term::stepLabel(fmt::format("Building docker image {} for linux/amd64", img.display)) << "\n";
      ctx.out->flush();
      try {
        dockerx::Build(ctx, ctx.resolve(img.context.empty() ? "." : img.context), img.tag, img.dockerfile);
      } catch (...) {
        ctx.out->flush();
        status(ctx, term::errLabel(), "Build failed");
        rethrowWithContext(fmt::format("docker build {}", img.display));
      }
      status(ctx, term::okLabel(), "Build complete");
    }
  }
  printDryRun(ctx, deploy::planDryRun(ctx, cc.client, target, req, machine));
}

void runPush(const Context& ctx, const PushOptions& po, const std::vector<std::string>&) {
  const deploy::deployOptions& opts = po.deploy;
  if (po.keepReleases < 1 || po.keepReleases > deploy::kMaxKeptReleases)
    throw Error(fmt::format("--keep-releases must be between 1 and {}", deploy::kMaxKeptReleases));
  if (po.wait) parseWaitDuration(po.waitTimeout);  // a bad value is refused before anything runs
  auto target = loadTarget(ctx, opts.Target);
  requireInitialized(*target);
  auto pushLock = lockProjectPush(ctx, *target);
  // Until the deployment says otherwise, an interrupt leaves the stack as
  // it was.
  InterruptNote standing("Interrupted: nothing was changed on the stack.");
  deploy::buildPlan plan = checkPrerequisites(ctx, *target, opts);

  deploy::DeployRequest req;
  req.images = deployImages(plan, opts);
  req.noBuild = opts.NoBuild;
  req.noUp = opts.NoUp;
  req.retryCommand = commandWithTarget("dorezuze stacks push --no-build", opts.Target);
  req.pushCommand = commandWithTarget("dorezuze stacks push", opts.Target);
  req.infoCommand = commandWithTarget("dorezuze stacks info", opts.Target);
  req.keepReleases = static_cast<int>(po.keepReleases);
  req.stackDir = ctx.addresses.stackDir;
  auto cc = loadConfigAndClient(ctx);
  SSHStackMachine machine(ctx, cc.cfg, cc.client, target->CompanyID, target->StackID, opts.InsecureSkipHostKey);
  if (po.dryRun) {
    runDryRun(ctx, cc, *target, req, machine);
    return;
  }
  TerminalDeployReporter reporter(ctx);
  if (po.wait) {
    const auto limit = parseWaitDuration(po.waitTimeout);
    req.waitForServices = [&, limit](const deploy::Endpoint& ep) {
      waitUntilServicesRun(ctx, cc.client, cc.cfg, target->CompanyID, target->StackID,
                           {ep.host, ep.port, ep.user, opts.InsecureSkipHostKey}, limit);
    };
  }
  deploy::deployToStack(ctx, cc.client, *target, req, machine, reporter);
}

}  // namespace

std::unique_ptr<cli::Command> NewPushCmd() {
  auto cmd = std::make_unique<cli::Command>("push", "Build, export and deploy the current project to a Talvo stack");
  cmd->longHelp =
      "Build the Docker image for linux/amd64, export it to the Talvo stack, upload docker-compose.talvo.yml\n"
      "and bring the stack up.\n"
      "\n"
      "All planned images are built for linux/amd64 with Docker or Podman,\n"
      "including on Apple Silicon and other ARM hosts.\n"
      "\n"
      "Requires 'dorezuze stacks init' to have been run first.";
  cmd->args = cli::ArgsRule::none();
  // The plan's and the compose file's questions are asked by shared code.
  cmd->endOfInput =
      "no answer: standard input ended before the question was answered; run with --no-input to deploy without "
      "questions";
  auto po = std::make_shared<PushOptions>();
  deploy::deployOptions* o = &po->deploy;
  cmd->boolFlag("no-build", "", &o->NoBuild, "Skip docker build and image export");
  cmd->boolFlag("no-up", "", &o->NoUp, "Skip the final 'up' action");
  cmd->boolFlag("insecure-skip-host-key", "", &o->InsecureSkipHostKey, "Skip SSH host key verification");
  cmd->stringFlag("image", "", &o->Image, "Local docker image tag to build and export (single-image mode only)");
  cmd->boolFlag("no-input", "", &o->NoInput, "Return an error instead of prompting (for automated/AI use)");
  addTargetFlag(*cmd, &o->Target);
  cmd->intFlag("keep-releases", "", &po->keepReleases,
               "Keep the images of this many newest releases on the stack (1 to 50)");
  cmd->boolFlag("wait", "", &po->wait, "After up, wait until every service runs; fail when one exits or restarts");
  cmd->stringFlag("wait-timeout", "", &po->waitTimeout, "How long --wait waits for the services (e.g. 90s, 2m)");
  cmd->boolFlag("dry-run", "", &po->dryRun,
                "Build and report what a push would send and upload, changing nothing on the stack");
  cmd->run = [po](cli::Invocation& inv) { runPush(inv.ctx, *po, inv.args); };
  return cmd;
}

}  // namespace dz::commands::stacks
