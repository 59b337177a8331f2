/*
 * Runs `stacks setup-cicd` from the first checks to the closing summary. runSetupCICD drives the
 * steps in a fixed order: prerequisites, remote and provider, forge login and registry, trigger,
 * then the stack's pull token. Choosing Skip configures the secrets and registry access and ends
 * there. Otherwise the project files are prepared and the pipeline is rendered, and only then are
 * the state saved, the compose file uploaded, the pipeline file written and the access configured.
 * Each step throws to stop the run, so a later step can rely on what the earlier ones produced.
 */
#include "commands/cicd/setup_cicd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "api/stacks.hpp"
#include "base/atomic_file.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "commands/cicd/forge_advice.hpp"
#include "commands/cicd/git.hpp"
#include "commands/cicd/pipeline_file.hpp"
#include "commands/cicd/project_files.hpp"
#include "commands/cicd/provider_factory.hpp"
#include "commands/cicd/stack_registry.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/compose_prompts.hpp"
#include "deploy/pipeline/repository_root.hpp"
#include "deploy/pipeline/secret_names.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"
#include "term/visible.hpp"

namespace dz::commands::cicd {

namespace {

// Starts a step; ok and warn print their lines indented beneath it. A warning is only text and
// does not stop the run.
void header(const Context& ctx, std::string_view title) { *ctx.out << term::stepLabel(title) << "\n"; }
void ok(const Context& ctx, std::string_view text) { *ctx.out << "    " << term::okLabel() << " " << text << "\n"; }
void warn(const Context& ctx, std::string_view text) { *ctx.out << "    " << term::yellow("!") << " " << text << "\n"; }

// The image summary: the registry image, or one reference per image.
std::string imageSummary(const std::optional<deploy::buildPlan>& plan, const std::string& image) {
  // With no plan, or a plan that is not multi image, there is one reference, the registry image
  // itself.
  if (!plan || plan->Mode != deploy::buildModeMulti) return image + ":latest";
  std::vector<std::string> refs;
  // For image "reg/app" and planned names "web" and "", this gives "reg/app-web:latest" and
  // "reg/app:latest": an unnamed image gets no suffix, not a dangling "-".
  for (const auto& im : plan->Images) refs.push_back(image + (im.Name.empty() ? "" : "-" + im.Name) + ":latest");
  return join(refs, ", ");
}

// The result is compared as text with the paths git prints, which use "/" on Windows too.
std::string forwardSlashes(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// The files a user commits, relative to the work tree's root.
std::vector<std::string> changedFileCandidates(const std::optional<deploy::buildPlan>& plan, const std::string& prefix,
                                               const std::string& workflow) {
  // Keeps the order of insertion, which becomes the order in the printed `git add`. Duplicates are
  // dropped because several images may share one Dockerfile.
  std::vector<std::string> out;
  auto add = [&](const std::string& p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  // The prefix is either empty or ends in "/", as plain concatenation requires: "services/api/"
  // gives "services/api/Dockerfile".
  if (!plan) add(prefix + "Dockerfile");
  if (plan)
    for (const auto& im : plan->Images)
      add(prefix + forwardSlashes(im.Dockerfile.empty() ? "Dockerfile" : im.Dockerfile));
  add(prefix + deploy::kComposeFileName);
  // The workflow path already counts from the work tree's root, so it takes no prefix, unlike the
  // project's own files.
  if (!workflow.empty()) add(workflow);
  add(prefix + ".gitignore");
  return out;
}

// The candidates git reports as changed or new, as paths from the project
// directory (where the user runs git add).
std::vector<std::string> gitChangedFiles(const Context& ctx, const std::vector<std::string>& candidates,
                                         const std::string& prefix) {
  // -z: paths as they are (no quoting), relative to the work tree's root.
  const std::string status =
      gitOutput(ctx, {"status", "--porcelain", "-z", "--untracked-files=all", "--"}, "git status");
  // A set, since the candidates are looked up in it by exact path.
  std::set<std::string> changed;
  const auto entries = split(status, '\0');
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    // An entry is two status letters, a space and the path, so " M app/Dockerfile" yields
    // "app/Dockerfile" from offset 3. Anything of three characters or fewer holds no path, such as
    // the empty piece after the last NUL.
    if (e.size() <= 3) continue;
    changed.insert(e.substr(3));
    // With -z the old path of a rename or copy is an entry of its own without status letters. Read
    // as a normal entry it would lose its first three characters and could match a wrong path.
    if (e[0] == 'R' || e[0] == 'C') ++i;  // the source path follows
  }
  // Walks the candidates and not the set, so the user's unrelated changes stay out of the
  // suggested `git add` and the candidates' order is kept.
  std::vector<std::string> out;
  for (const auto& c : candidates)
    if (changed.count(c)) out.push_back(deploy::fromProjectDirectory(c, prefix));
  return out;
}

// Gathers the missing items before failing, so the user sees both at once. On a normal return `cc`
// holds a value, because a failed load puts an entry in `missing` and that leads to the throw;
// runSetupCICD dereferences it without a check.
void checkPrerequisites(const Context& ctx, std::optional<ConfigAndClient>& cc) {
  header(ctx, "Checking prerequisites");
  std::vector<std::string> missing;
  if (!lookPath("git", ctx.env)) missing.push_back("git  — not found on PATH (install git and try again)");
  try {
    cc.emplace(loadConfigAndClient(ctx));
  } catch (...) {
    // Whatever stops the config or client from loading is listed under login, with its own message
    // as the detail.
    missing.push_back("talvo login  — " + errorMessage(std::current_exception()));
  }
  if (!missing.empty()) {
    *ctx.err << fmt::format("\n{} The following prerequisites are missing:\n\n", term::red("✗"));
    for (const auto& m : missing) *ctx.err << fmt::format("  {} {}\n", term::red("•"), m);
    *ctx.err << "\n";
    // The details are already on the error stream, so the exception itself stays short.
    throw Error("prerequisites not satisfied");
  }
  ok(ctx, "git and talvo login are present");
}

// --trigger's words and the menu's trigger ids.
const std::pair<std::string_view, std::string_view> kTriggerWords[] = {
    {"push", "push"}, {"release", "release"}, {"tag", "tags"}, {"manual", "manual"}};

// Kept apart from the providers' lists: triggerOfFlag returns it for "manual" without looking
// there, so the flag accepts the word with every provider.
const CICDTrigger kManualTrigger{"manual", "Only when started by hand"};

// Maps the flag's word to a trigger the provider offers; "tag" finds the id "tags", for example.
// "skip" has no entry in the word table, so the flag cannot select it even though the caller adds
// it to `triggers`.
CICDTrigger triggerOfFlag(const std::vector<CICDTrigger>& triggers, const std::string& word,
                          const std::string& providerName) {
  std::vector<std::string> offered;
  for (const auto& [w, id] : kTriggerWords) {
    // Manual is settled before the search below, since the provider's list need not contain it.
    if (id == kManualTrigger.ID) {
      offered.emplace_back(w);
      if (word == w) return kManualTrigger;
      continue;
    }
    // A named reference: clang 14 cannot capture a structured binding.
    const auto& wanted = id;
    auto it = std::find_if(triggers.begin(), triggers.end(), [&](const CICDTrigger& t) { return t.ID == wanted; });
    // A word the provider lacks is left out of `offered`, so the error suggests only words that
    // would be accepted.
    if (it == triggers.end()) continue;
    offered.emplace_back(w);
    if (word == w) return *it;
  }
  // The separator repeats the flag's name. With push and release offered, `--trigger tag` is
  // answered with "use --trigger push, --trigger release, --trigger manual".
  throw Error(fmt::format("--trigger {} is not a trigger of {} pipelines; use --trigger {}", term::shownText(word),
                          providerName, join(offered, ", --trigger ")));
}

// The flag goes first, then --no-input's default, then the menu. `triggers` must not be empty, and
// its first entry must be push.
CICDTrigger chooseTrigger(const Context& ctx, const CICDProvider& provider, const SetupCICDOpts& opts,
                          const std::vector<CICDTrigger>& triggers, const std::string& branch) {
  const std::string branchText = "push to deployment branch " + term::shownText(branch);
  if (!opts.Trigger.empty()) {
    CICDTrigger t = triggerOfFlag(triggers, opts.Trigger, provider.Name());
    // For push the message names the branch, which the provider's general description does not
    // know.
    ok(ctx, fmt::format("Trigger: {} (--trigger {})", t.ID == "push" ? branchText : t.Description, opts.Trigger));
    return t;
  }
  if (opts.NoInput) {
    ok(ctx, "Using default trigger: " + branchText + " (--no-input)");
    // Matches the message above only because providers list push first; new entries belong at the
    // end.
    return triggers.front();
  }
  std::vector<std::string> items;
  for (const auto& t : triggers) items.push_back(t.Description);
  // The menu's answer is used as an index, so `items` must have the same length and order as
  // `triggers`.
  CICDTrigger t = triggers[term::SelectItem(ctx, "When should the workflow run?", items)];
  if (t.ID == "push") ok(ctx, "Trigger: " + branchText);
  return t;
}

// A push trigger on a branch the repository lacks never runs.
void checkTriggerBranch(const Context& ctx, const std::string& branch) {
  // This only warns, since the branch may still be created later. With --branch main missing and
  // "trunk" checked out, the advice is to re-run with --branch trunk.
  if (gitBranchExists(ctx, branch)) return;
  const std::string current = gitCurrentBranch(ctx);
  std::string text = fmt::format("Branch {} does not exist in this repository", term::shownText(branch));
  // Without a current branch there is no name to suggest, so the advice keeps a placeholder.
  if (!current.empty())
    text += fmt::format(" (current branch: {}); to deploy on pushes to {}, re-run with --branch {}",
                        term::shownText(current), term::shownText(current), term::shownText(current));
  else
    text += "; re-run with --branch <branch> to name the branch to deploy from";
  warn(ctx, text);
}

// The advice depends on two facts: whether this run wrote the pipeline file, and which trigger was
// chosen. `changed` holds paths from the project directory, ready to paste after `git add`.
void printSummary(const Context& ctx, const CICDProvider& provider, const CICDRepository& repo,
                  const std::optional<deploy::buildPlan>& plan, const std::string& image, const api::Stack& stack,
                  const CICDTrigger& trigger, const std::vector<std::string>& changed, const std::string& workflowPath,
                  const PipelineFileWrite& written) {
  auto& out = *ctx.out;
  out << "\n" << term::green(term::bold("Setup complete!")) << "\n";
  out << fmt::format("  Repository: {}\n", term::cyan(repo.BaseURL + "/" + repo.Slug));
  out << fmt::format("  Image:      {}\n", term::cyan(imageSummary(plan, image)));
  out << fmt::format("  Stack:      {} (id={})\n\n", term::shownText(stack.Name), stack.ID);
  out << fmt::format("  {} Repository secrets and registry credentials configured\n", term::okLabel());
  if (!provider.Notes().empty()) out << "  " << provider.Notes() << "\n";
  out << term::bold("Deploy by:") << "\n\n";
  // What the kept file runs on is its own business: only the file this
  // run wrote is described.
  const bool push = written.written && trigger.ID == "push";
  if (!changed.empty()) {
    out << (push ? "  1. Commit and push your changes (this triggers the workflow):\n"
                 : "  1. Commit and push your changes:\n")
        << "\n";
    out << "       git add " << join(changed, " ") << "\n";
    out << "       git commit -m \"Setup Talvo CI/CD workflow\"\n";
    out << "       git push\n";
    // A second step is needed only when the new file waits for something other than the push in
    // step 1. For a kept file neither step claims to start a pipeline.
    if (written.written && !push) {
      out << "\n";
      // These are trigger ids, hence "tags" and not the flag's word "tag". Skip never gets this
      // far, because runSetupCICD returns before the summary.
      if (trigger.ID == "tags")
        out << "  2. Create and push a Git tag to trigger the pipeline.\n";
      else if (trigger.ID == "manual")
        out << "  2. Start the pipeline by hand whenever you want to deploy (see below).\n";
      else
        out << "  2. Create a new " << term::bold("release") << " on " << provider.Name()
            << " to trigger the workflow\n";
    }
  } else {
    out << "  Nothing changed — no files to commit.\n\n";
  }
  if (!written.written)
    out << fmt::format("\n  The existing {} was kept: it runs on the triggers it names.\n", workflowPath);
  out << "\n  " << provider.ManualTriggerHint() << "\n\n";
}

// Takes the options by value, so folding the old flag into GitURL does not alter the command's
// shared copy.
void runSetupCICD(const Context& ctx, SetupCICDOpts opts) {
  if (!opts.GitURL.empty() && !opts.ForgeURL.empty())
    throw Error(
        "if any flags in the group [forge-url git-url] are set none of the others can be; [forge-url git-url] "
        "were all set");
  // From here on only GitURL is read, and both spellings behave alike.
  if (!opts.ForgeURL.empty()) opts.GitURL = opts.ForgeURL;
  std::optional<ConfigAndClient> cc;
  checkPrerequisites(ctx, cc);
  // A reference into `cc`, as are the later uses of cc->cfg, so `cc` must live until the function
  // ends.
  const api::Client& client = cc->client;

  header(ctx, "Checking git remote");
  auto detected = detectCICDProvider(ctx, opts);
  // `repo` and `provider` refer into `detected`, which therefore stays a named local for the whole
  // run.
  const CICDRepository& repo = detected.repo;
  const CICDProvider& provider = *detected.provider;
  *ctx.out << fmt::format("    {} {} repo: {}\n", term::okLabel(), provider.Name(), term::cyan(repo.Slug));
  // Forges read pipeline files at the work tree's root only.
  const std::string prefix = gitProjectPrefix(ctx);
  // "." stands for the work tree's root, here expressed from the project directory and made a full
  // path. The ".." steps are then removed by text alone, without looking at the disk.
  const std::filesystem::path workTree = ctx.resolve(deploy::fromProjectDirectory(".", prefix)).lexically_normal();

  auto target = loadTarget(ctx, opts.Target);
  requireStackConfigured(*target);
  // An unnamed target becomes "default" once, here, so the workflow path, the rendered pipeline
  // and the secret names agree.
  const std::string targetName = target->TargetName().empty() ? "default" : target->TargetName();

  header(ctx, "Connecting to " + provider.Name());
  // Runs a call that talks to the forge so that its errors can carry the provider's advice. Forge
  // calls added later should go through it too.
  auto advised = [&](auto&& f) { return withForgeAdvice(provider, repo, f); };
  // The credentials feed each forge call below. The config is passed because a provider may save
  // the token in it.
  CICDCredentials creds = advised([&] { return provider.Authenticate(ctx, cc->cfg, opts.NoInput); });
  // Has to come before ConfigureRegistry, so that a token lacking the rights is refused before
  // that step does its work.
  advised([&] { provider.CheckAccess(ctx, repo, creds); });
  CICDRegistry registry = advised([&] { return provider.ConfigureRegistry(ctx, repo, creds, opts); });
  *ctx.out << fmt::format("    {} Image: {}\n", term::okLabel(), term::cyan(registry.Image + ":latest"));

  header(ctx, "Configuring CI/CD workflow");
  auto triggers = provider.Triggers();
  // Appended last, so that push stays in front as the --no-input default. Only the menu can return
  // it.
  triggers.push_back({"skip", "Skip (only configure secrets and registry access)"});
  // Covers an explicit empty --branch, since the option's own default applies only when the flag
  // is absent.
  const std::string branch = opts.Branch.empty() ? "main" : opts.Branch;
  const CICDTrigger trigger = chooseTrigger(ctx, provider, opts, triggers, branch);
  // The other triggers do not depend on the branch, so a missing one is no reason to warn.
  if (trigger.ID == "push") checkTriggerBranch(ctx, branch);

  header(ctx, "Fetching stack pull token");
  // Fetched before the skip decision because both paths hand the pull token to the forge.
  api::Stack stack =
      withContext("get stack", [&] { return api::GetStack(client, target->CompanyID, target->StackID); });
  // The token is part of the endpoint's path. Without it the stored secret would hold an address
  // that can never work.
  if (stack.PullToken.empty())
    throw Error("stack has no pull token yet — it may still be provisioning; try again in a moment");
  // Trailing slashes are cut because the format below adds its own: "host/api/" with company 7 and
  // token T becomes "host/api/7/stacks/pull-with-token/T".
  std::string base = client.baseURL();
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string pullEndpoint =
      fmt::format("{}/{}/stacks/pull-with-token/{}", base, target->CompanyID, stack.PullToken);
  // Reports readiness without showing the endpoint, which contains the pull token.
  ok(ctx, "Pull endpoint ready");
  // Built once for both paths: Skip uses it at once, the full run only after the pipeline file is
  // dealt with.
  const AccessStep access{
      provider, repo, creds, registry, pullEndpoint, targetName, client, *target, opts.ForceRegistrySetup};

  // Leaves before the Docker check, the runner choice and any step that touches project files or
  // the uploaded compose file.
  if (trigger.ID == "skip") {
    configureAccess(ctx, cc->cfg, access);
    *ctx.out << "\n" << term::green(term::bold("Setup complete!")) << "\n";
    *ctx.out << "  Repository secrets and stack registry access configured.\n";
    *ctx.out << "  Workflow generation skipped. Use these credentials in your existing CI/CD pipeline.\n";
    return;
  }

  // Checked here and not among the prerequisites, because the skip path works without Docker.
  if (!lookPath("docker", ctx.env)) throw Error("docker — not found on PATH (install Docker and try again)");
  CICDRunner runner = advised([&] { return provider.SelectRunner(ctx, repo, creds, opts.Runner, opts.NoInput); });
  *ctx.out << fmt::format("    {} Runner: {}\n", term::okLabel(),
                          term::cyan(runner.Cloud ? "cloud" : join(runner.Labels, ", ")));

  header(ctx, "Checking project files");
  // May change both the compose file and `target`. A changed target is only reported through
  // targetChanged and is saved further down, once rendering has succeeded.
  auto prepared = prepareSetupCICDProjectFiles(ctx, *target, registry.Image, opts);
  printSetupCICDProjectSummary(ctx, prepared.plan);
  // The plan's paths count from the project directory, while the pipeline runs from the
  // repository's root. With an empty prefix the two are the same place.
  const CICDPlan plan = deploy::planFromRepositoryRoot(cicdPlanOf(prepared.plan), prefix);
  // Takes the root-based plan, the same one the renderer gets, and can refuse it before the state
  // is saved or the compose file uploaded.
  provider.ValidateImages(ctx, plan, registry, opts);

  CICDWorkflow wf;
  wf.Target = targetName;
  wf.Image = registry.Image;
  // A pointer, not a copy: `plan` has to outlive the RenderWorkflow call.
  wf.Plan = &plan;
  wf.Trigger = trigger;
  wf.Branch = branch;
  wf.Runner = runner;
  wf.Registry = registry;
  // Rendered before anything is stored, so that a value it refuses stops
  // the run with the project and the stack untouched.
  std::string text = withContext("render workflow", [&] { return provider.RenderWorkflow(wf); });

  if (prepared.targetChanged) withContext("save state", [&] { target->Save(); });
  *ctx.out << fmt::format("    {} Stack id={} name={}\n", term::okLabel(), stack.ID, quote(stack.Name));

  header(ctx, std::string("Uploading ") + deploy::kComposeFileName + " to stack");
  // Read only after the project files were prepared, so the upload carries the registry image
  // names and not the local tags.
  std::string compose;
  try {
    compose = readFile(ctx.resolve(deploy::kComposeFileName));
  } catch (...) {
    // Rethrows with the file's name added, so a read failure is not mistaken for a failed upload.
    rethrowWithContext(std::string("read ") + deploy::kComposeFileName);
  }
  withContext("update compose",
              [&] { api::UpdateCompose(client, target->CompanyID, target->StackID, compose, false); });
  ok(ctx, "Compose uploaded (stack not started — CI/CD will do that on first push)");

  // One file, two spellings: rootPath is compared with git's output, while `path`, seen from the
  // project directory, is used for writing and for messages. For a project in "app/" the second
  // climbs one level.
  const std::string rootPath = provider.WorkflowPath(targetName);
  const std::string path = deploy::fromProjectDirectory(rootPath, prefix);
  const PipelineFileWrite written =
      writePipelineFile(ctx, workTree, path, text, deploy::cicdPullEndpointSecret(targetName), opts.NoInput);

  // Comes after the pipeline file, so if writing it throws, this step has not run. The skip path
  // makes the same call.
  configureAccess(ctx, cc->cfg, access);

  // Listing the changes only serves the summary. By now the setup itself is done, so a git failure
  // is printed and does not fail the run.
  std::vector<std::string> changed;
  try {
    changed = gitChangedFiles(ctx, changedFileCandidates(prepared.plan, prefix, rootPath), prefix);
  } catch (...) {
    *ctx.out << fmt::format("    {} Could not determine changed files: {}\n", term::yellow("!"),
                            errorMessage(std::current_exception()));
  }
  printSummary(ctx, provider, repo, prepared.plan, registry.Image, stack, trigger, changed, path, written);
}

}  // namespace

// Declares the command and its flags; the work starts when `run` is called. The help text states
// behaviour that lives in the providers and in runSetupCICD, so a change there may need one here.
std::unique_ptr<cli::Command> NewSetupCICDCmd() {
  auto cmd = std::make_unique<cli::Command>(
      "setup-cicd", "Prepare this project for GitHub, Forgejo, GitLab or Bitbucket deployment to Talvo");
  cmd->longHelp =
      "Prepare the current directory for automated deployment to Talvo via GitHub Actions, Forgejo Actions,\n"
      "GitLab CI/CD or Bitbucket Pipelines.\n"
      "\n"
      "Requires 'dorezuze stacks init' to have been run first.\n"
      "Choosing Skip leaves project files and remote Compose unchanged; no runner or Docker is required.\n"
      "\n"
      "It will:\n"
      "  - detect GitHub, Forgejo, GitLab or Bitbucket Cloud from the origin remote\n"
      "  - verify that Dockerfile and docker-compose.talvo.yml exist\n"
      "  - generate the provider workflow, .gitlab-ci.yml or bitbucket-pipelines.yml, or choose Skip to\n"
      "    configure only repository secrets and stack registry access\n"
      "\n"
      "The target is --target, else the active target, else \"default\". GitHub and Forgejo write\n"
      "release-<target>.yml and a target-specific pull endpoint secret for named targets; the default target\n"
      "keeps release.yml. GitLab keeps .gitlab-ci.yml and Bitbucket keeps bitbucket-pipelines.yml.\n"
      "\n"
      "The workflow builds the Docker image, pushes it to the provider container registry, and then triggers\n"
      "Talvo to pull and restart the stack.\n"
      "\n"
      "Forgejo: reuses its saved token for the current instance; FORGEJO_TOKEN overrides it; otherwise the\n"
      "secret prompt is used once. Validated tokens are saved in the protected user config. Required scopes:\n"
      "read:user, write:repository, write:package, with repository admin access. Runner labels are chosen\n"
      "interactively or passed as --runner label1,label2 (required with --no-input); all labels must match\n"
      "the same runner and their order is kept. The runner must provide Docker, Bash, Node.js, curl and jq,\n"
      "with Actions enabled.\n"
      "\n"
      "Bitbucket: BITBUCKET_TOKEN or a secret prompt; native Packages or an external --image with\n"
      "REGISTRY_TOKEN and --registry-user / REGISTRY_USER. Native Packages use BITBUCKET_EMAIL for registry\n"
      "pulls and need pre-created image packages, which --bitbucket-packages-ready confirms. Cloud runners\n"
      "are the default with --no-input; --runner accepts cloud or comma-separated self-hosted Linux Docker\n"
      "labels.\n"
      "\n"
      "GitLab: the public GitLab service is detected automatically; for self-managed GitLab use --provider\n"
      "gitlab and optionally --git-url. GITLAB_TOKEN or a secret prompt (api and read_registry scopes,\n"
      "Maintainer access). Native builds use CI job credentials; Talvo pulls use the access token or separate\n"
      "REGISTRY_USER / REGISTRY_TOKEN; --image selects an external registry. --runner accepts comma-separated\n"
      "GitLab tags, empty or cloud selecting an untagged runner; the runner needs privileged Docker-in-Docker\n"
      "and a shared /certs/client volume for TLS. Tokens are not saved locally.\n"
      "\n"
      "GitHub: GITHUB_TOKEN or GH_TOKEN for this run (never saved), else the saved sign-in, else GitHub's\n"
      "device sign-in (saved in the protected user config).\n"
      "\n"
      "--trigger answers the trigger question: push, release, tag or manual (a pipeline started by hand).\n"
      "The pipeline file is written at the root of the git work tree, also for a project in a subdirectory.\n"
      "A replaced pipeline file is kept beside it as <file>.bak.\n"
      "\n"
      "With --no-input, credentials must already be available.";
  cmd->args = cli::ArgsRule::none();
  // The flags store their values through raw pointers into this object. The `run` closure holds a
  // share of it, which keeps those pointers valid after this function returns.
  auto opts = std::make_shared<SetupCICDOpts>();
  SetupCICDOpts& o = *opts;
  cmd->boolFlag("force-registry-setup", "", &o.ForceRegistrySetup,
                "Delete and re-add provider registry credentials even if already present");
  cmd->boolFlag("no-input", "", &o.NoInput, "Return an error instead of prompting (for automated/AI use)");
  cmd->stringFlag("provider", "", &o.Provider, "CI provider: auto, github, forgejo, gitlab, bitbucket");
  // Completion leaves out "auto", which is the default and need not be typed.
  cmd->completeValues("provider", [](const Context&) -> std::vector<cli::ValueCandidate> {
    return {{"github", "GitHub Actions"},
            {"forgejo", "Forgejo Actions"},
            {"gitlab", "GitLab CI/CD"},
            {"bitbucket", "Bitbucket Pipelines"}};
  });
  cmd->stringFlag("git-url", "", &o.GitURL,
                  "HTTPS base URL of the Git hosting service (for SSH aliases, custom web ports or subpaths)");
  cmd->stringFlag("forge-url", "", &o.ForgeURL, "Deprecated alias for --git-url");
  // The old flag is still parsed; runSetupCICD moves its value to GitURL and rejects the two
  // together.
  cmd->deprecateFlag("forge-url", "use --git-url instead");
  cmd->stringFlag("runner", "", &o.Runner,
                  "Forgejo: comma-separated labels (required with --no-input); GitHub: one label; Bitbucket: cloud "
                  "or Linux Docker labels; GitLab: comma-separated tags or cloud (untagged)");
  cmd->stringFlag("image", "", &o.Image, "GitLab/Bitbucket image base: registry/namespace/image, without a tag");
  cmd->stringFlag("registry-user", "", &o.RegistryUser,
                  "GitLab/Bitbucket registry username (or REGISTRY_USER; native Packages: BITBUCKET_EMAIL)");
  cmd->stringFlag("branch", "", &o.Branch, "Deployment branch for push triggers");
  cmd->stringFlag("trigger", "", &o.Trigger,
                  "When the pipeline runs: push, release (GitHub, Forgejo), tag (GitLab, Bitbucket) or manual");
  // These words must match the left column of kTriggerWords. The list does not look at the
  // repository's forge, so it offers release and tag alike, and triggerOfFlag refuses the one that
  // does not fit.
  cmd->completeValues("trigger", [](const Context&) -> std::vector<cli::ValueCandidate> {
    return {{"push", "On every push to the deployment branch"},
            {"release", "On published release events (GitHub, Forgejo)"},
            {"tag", "On pushed Git tags (GitLab, Bitbucket)"},
            {"manual", "Only when started by hand"}};
  });
  cmd->boolFlag("bitbucket-packages-ready", "", &o.BitbucketPackagesReady,
                "Confirm native Packages is enabled and image packages are pre-created and linked");
  addTargetFlag(*cmd, &o.Target);
  // Dereferenced when the command runs, after parsing has filled the fields; at this point they
  // still hold their defaults.
  cmd->run = [opts](cli::Invocation& inv) { runSetupCICD(inv.ctx, *opts); };
  return cmd;
}

}  // namespace dz::commands::cicd
