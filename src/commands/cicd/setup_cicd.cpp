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
#include "commands/cicd/git.hpp"
#include "commands/cicd/project_files.hpp"
#include "commands/cicd/provider_factory.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/compose_prompts.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"
#include "term/visible.hpp"

namespace dz::commands::cicd {

namespace {

void header(const Context& ctx, std::string_view title) { *ctx.out << term::stepLabel(title) << "\n"; }
void ok(const Context& ctx, std::string_view text) { *ctx.out << "    " << term::okLabel() << " " << text << "\n"; }

// The image summary: the registry image, or one reference per image.
std::string imageSummary(const std::optional<deploy::buildPlan>& plan, const std::string& image) {
  if (!plan || plan->Mode != deploy::buildModeMulti) return image + ":latest";
  std::vector<std::string> refs;
  for (const auto& im : plan->Images) refs.push_back(image + (im.Name.empty() ? "" : "-" + im.Name) + ":latest");
  return join(refs, ", ");
}

std::vector<std::string> changedFileCandidates(const std::optional<deploy::buildPlan>& plan,
                                               const std::string& workflow) {
  std::vector<std::string> out;
  auto add = [&](std::string p) {
    for (char& c : p)
      if (c == '\\') c = '/';
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  };
  if (!plan) add("Dockerfile");
  if (plan)
    for (const auto& im : plan->Images) add(im.Dockerfile.empty() ? "Dockerfile" : im.Dockerfile);
  add(deploy::kComposeFileName);
  if (!workflow.empty()) add(workflow);
  add(".gitignore");
  return out;
}

std::vector<std::string> gitChangedFiles(const Context& ctx, const std::vector<std::string>& candidates) {
  const std::string status = gitOutput(ctx, {"status", "--porcelain", "--untracked-files=all", "--"}, "git status");
  std::set<std::string> changed;
  for (const auto& line : split(status, '\n')) {
    if (line.size() <= 3) continue;
    std::string p = trimSpace(line.substr(3));
    for (char& c : p)
      if (c == '\\') c = '/';
    changed.insert(p);
  }
  std::vector<std::string> out;
  for (const auto& c : candidates)
    if (changed.count(c)) out.push_back(c);
  return out;
}

// The pull endpoint as a secret, and the registry's pull credentials on
// the stack.
void configureAccess(const Context& ctx, const CICDProvider& provider, const CICDRepository& repo,
                     const CICDCredentials& creds, const std::string& pullEndpoint, const CICDRegistry& registry,
                     const std::string& targetName, const api::Client& client, const state::State& target, bool force) {
  provider.SetSecrets(ctx, repo, creds, pullEndpoint, registry, targetName);
  if (registry.Token.empty()) throw Error("registry token required");
  std::vector<std::string> hosts;
  try {
    hosts = api::ListStackRegistries(client, target.CompanyID, target.StackID);
  } catch (...) {
    rethrowWithContext("list stack registries");
  }
  if (std::find(hosts.begin(), hosts.end(), registry.Host) != hosts.end()) {
    if (!force) return;
    api::DeleteStackRegistry(client, target.CompanyID, target.StackID, registry.Host);
  }
  api::AddStackRegistry(client, target.CompanyID, target.StackID, registry.Host, registry.Username, registry.Token);
}

void checkPrerequisites(const Context& ctx, std::optional<ConfigAndClient>& cc) {
  header(ctx, "Checking prerequisites");
  std::vector<std::string> missing;
  if (!lookPath("git", ctx.env)) missing.push_back("git  — not found on PATH (install git and try again)");
  try {
    cc.emplace(loadConfigAndClient(ctx));
  } catch (...) {
    missing.push_back("talvo login  — " + errorMessage(std::current_exception()));
  }
  if (!missing.empty()) {
    *ctx.err << fmt::format("\n{} The following prerequisites are missing:\n\n", term::red("✗"));
    for (const auto& m : missing) *ctx.err << fmt::format("  {} {}\n", term::red("•"), m);
    *ctx.err << "\n";
    throw Error("prerequisites not satisfied");
  }
  ok(ctx, "git and talvo login are present");
}

// Writes the workflow unless an existing one is kept.
void writeWorkflow(const Context& ctx, const std::string& path, const std::string& text, bool noInput) {
  const auto full = ctx.resolve(path);
  try {
    // Only directories made here get 0755: a pipeline file in the project
    // root (.gitlab-ci.yml) must not change the project directory's mode.
    std::vector<std::filesystem::path> made;
    for (auto dir = full.parent_path(); !dir.empty() && !std::filesystem::exists(dir); dir = dir.parent_path())
      made.push_back(dir);
    std::filesystem::create_directories(full.parent_path());
    for (const auto& dir : made) std::filesystem::permissions(dir, std::filesystem::perms(0755));
  } catch (...) {
    rethrowWithContext("create workflow directory");
  }
  if (std::filesystem::exists(full)) {
    if (noInput) {
      *ctx.out << fmt::format("    {} Keeping existing {} (--no-input)\n", term::skipLabel(), path);
      return;
    }
    if (!term::AskYesNo(ctx, fmt::format("Workflow file {} already exists. Replace it? [y/N] ", path),
                        term::YesAnswers::ExactY)) {
      *ctx.out << fmt::format("    {} Keeping existing {}\n", term::skipLabel(), path);
      return;
    }
  }
  try {
    writeFileAtomic(full, text, AtomicWriteOptions{std::filesystem::perms(0644), "", false});
  } catch (...) {
    rethrowWithContext("write " + path);
  }
  *ctx.out << fmt::format("    {} Wrote {}\n", term::okLabel(), term::cyan(path));
}

void runSetupCICD(const Context& ctx, SetupCICDOpts opts) {
  if (!opts.GitURL.empty() && !opts.ForgeURL.empty())
    throw Error(
        "if any flags in the group [forge-url git-url] are set none of the others can be; [forge-url git-url] "
        "were all set");
  if (!opts.ForgeURL.empty()) opts.GitURL = opts.ForgeURL;
  std::optional<ConfigAndClient> cc;
  checkPrerequisites(ctx, cc);
  const api::Client& client = cc->client;

  header(ctx, "Checking git remote");
  auto detected = detectCICDProvider(ctx, opts);
  const CICDRepository& repo = detected.repo;
  const CICDProvider& provider = *detected.provider;
  *ctx.out << fmt::format("    {} {} repo: {}\n", term::okLabel(), provider.Name(), term::cyan(repo.Slug));

  auto target = loadTarget(ctx, opts.Target);
  requireStackConfigured(*target);
  const std::string targetName = target->TargetName().empty() ? "default" : target->TargetName();

  header(ctx, "Connecting to " + provider.Name());
  CICDCredentials creds = provider.Authenticate(ctx, cc->cfg, opts.NoInput);
  CICDRegistry registry = provider.ConfigureRegistry(ctx, repo, creds, opts);
  *ctx.out << fmt::format("    {} Image: {}\n", term::okLabel(), term::cyan(registry.Image + ":latest"));

  header(ctx, "Configuring CI/CD workflow");
  auto triggers = provider.Triggers();
  triggers.push_back({"skip", "Skip (only configure secrets and registry access)"});
  CICDTrigger trigger = triggers.front();
  if (opts.NoInput) {
    ok(ctx, "Using default trigger: push to deployment branch (--no-input)");
  } else {
    std::vector<std::string> items;
    for (const auto& t : triggers) items.push_back(t.Description);
    trigger = triggers[term::SelectItem(ctx, "When should the workflow run?", items)];
  }

  header(ctx, "Fetching stack pull token");
  api::Stack stack =
      withContext("get stack", [&] { return api::GetStack(client, target->CompanyID, target->StackID); });
  if (stack.PullToken.empty())
    throw Error("stack has no pull token yet — it may still be provisioning; try again in a moment");
  std::string base = client.baseURL();
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string pullEndpoint =
      fmt::format("{}/{}/stacks/pull-with-token/{}", base, target->CompanyID, stack.PullToken);
  ok(ctx, "Pull endpoint ready");

  if (trigger.ID == "skip") {
    configureAccess(ctx, provider, repo, creds, pullEndpoint, registry, targetName, client, *target,
                    opts.ForceRegistrySetup);
    *ctx.out << "\n" << term::green(term::bold("Setup complete!")) << "\n";
    *ctx.out << "  Repository secrets and stack registry access configured.\n";
    *ctx.out << "  Workflow generation skipped. Use these credentials in your existing CI/CD pipeline.\n";
    return;
  }

  if (!lookPath("docker", ctx.env)) throw Error("docker — not found on PATH (install Docker and try again)");
  CICDRunner runner = provider.SelectRunner(ctx, repo, creds, opts.Runner, opts.NoInput);
  *ctx.out << fmt::format("    {} Runner: {}\n", term::okLabel(),
                          term::cyan(runner.Cloud ? "cloud" : join(runner.Labels, ", ")));

  header(ctx, "Checking project files");
  auto prepared = prepareSetupCICDProjectFiles(ctx, *target, registry.Image, opts);
  printSetupCICDProjectSummary(ctx, prepared.plan);
  const CICDPlan plan = cicdPlanOf(prepared.plan);
  provider.ValidateImages(ctx, plan, registry, opts);
  if (prepared.targetChanged) withContext("save state", [&] { target->Save(); });
  *ctx.out << fmt::format("    {} Stack id={} name={}\n", term::okLabel(), stack.ID, quote(stack.Name));

  header(ctx, std::string("Uploading ") + deploy::kComposeFileName + " to stack");
  std::string compose;
  try {
    compose = readFile(ctx.resolve(deploy::kComposeFileName));
  } catch (...) {
    rethrowWithContext(std::string("read ") + deploy::kComposeFileName);
  }
  withContext("update compose",
              [&] { api::UpdateCompose(client, target->CompanyID, target->StackID, compose, false); });
  ok(ctx, "Compose uploaded (stack not started — CI/CD will do that on first push)");

  CICDWorkflow wf;
  wf.Target = targetName;
  wf.Image = registry.Image;
  wf.Plan = &plan;
  wf.Trigger = trigger;
  wf.Branch = opts.Branch.empty() ? "main" : opts.Branch;
  wf.Runner = runner;
  wf.Registry = registry;
  std::string text = withContext("render workflow", [&] { return provider.RenderWorkflow(wf); });
  const std::string path = provider.WorkflowPath(targetName);
  writeWorkflow(ctx, path, text, opts.NoInput);

  configureAccess(ctx, provider, repo, creds, pullEndpoint, registry, targetName, client, *target,
                  opts.ForceRegistrySetup);

  std::vector<std::string> changed;
  try {
    changed = gitChangedFiles(ctx, changedFileCandidates(prepared.plan, path));
  } catch (...) {
    *ctx.out << fmt::format("    {} Could not determine changed files: {}\n", term::yellow("!"),
                            errorMessage(std::current_exception()));
  }

  auto& out = *ctx.out;
  out << "\n" << term::green(term::bold("Setup complete!")) << "\n";
  out << fmt::format("  Repository: {}\n", term::cyan(repo.BaseURL + "/" + repo.Slug));
  out << fmt::format("  Image:      {}\n", term::cyan(imageSummary(prepared.plan, registry.Image)));
  out << fmt::format("  Stack:      {} (id={})\n\n", term::shownText(stack.Name), stack.ID);
  out << fmt::format("  {} Repository secrets and registry credentials configured\n", term::okLabel());
  if (!provider.Notes().empty()) out << "  " << provider.Notes() << "\n";
  out << term::bold("Deploy by:") << "\n\n";
  if (!changed.empty()) {
    const bool push = trigger.ID == triggers.front().ID;
    out << (push ? "  1. Commit and push your changes (this triggers the workflow):\n"
                 : "  1. Commit and push your changes:\n")
        << "\n";
    out << "       git add " << join(changed, " ") << "\n";
    out << "       git commit -m \"Setup Talvo CI/CD workflow\"\n";
    out << "       git push\n";
    if (!push) {
      out << "\n";
      if (trigger.ID == "tags")
        out << "  2. Create and push a Git tag to trigger the pipeline.\n";
      else
        out << "  2. Create a new " << term::bold("release") << " on " << provider.Name()
            << " to trigger the workflow\n";
    }
  } else {
    out << "  Nothing changed — no files to commit.\n\n";
  }
  out << "\n  " << provider.ManualTriggerHint() << "\n\n";
}

}  // namespace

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
      "With --no-input, credentials must already be available.";
  cmd->args = cli::ArgsRule::none();
  auto opts = std::make_shared<SetupCICDOpts>();
  SetupCICDOpts& o = *opts;
  cmd->boolFlag("force-registry-setup", "", &o.ForceRegistrySetup,
                "Delete and re-add provider registry credentials even if already present");
  cmd->boolFlag("no-input", "", &o.NoInput, "Return an error instead of prompting (for automated/AI use)");
  cmd->stringFlag("provider", "", &o.Provider, "CI provider: auto, github, forgejo, gitlab, bitbucket");
  cmd->completeValues("provider", [](const Context&) -> std::vector<cli::ValueCandidate> {
    return {{"github", "GitHub Actions"}, {"forgejo", "Forgejo Actions"}, {"gitlab", "GitLab CI/CD"},
            {"bitbucket", "Bitbucket Pipelines"}};
  });
  cmd->stringFlag("git-url", "", &o.GitURL,
                  "HTTPS base URL of the Git hosting service (for SSH aliases, custom web ports or subpaths)");
  cmd->stringFlag("forge-url", "", &o.ForgeURL, "Deprecated alias for --git-url");
  cmd->deprecateFlag("forge-url", "use --git-url instead");
  cmd->stringFlag("runner", "", &o.Runner,
                  "Forgejo: comma-separated labels (required with --no-input); GitHub: one label; Bitbucket: cloud "
                  "or Linux Docker labels; GitLab: comma-separated tags or cloud (untagged)");
  cmd->stringFlag("image", "", &o.Image, "GitLab/Bitbucket image base: registry/namespace/image, without a tag");
  cmd->stringFlag("registry-user", "", &o.RegistryUser,
                  "GitLab/Bitbucket registry username (or REGISTRY_USER; native Packages: BITBUCKET_EMAIL)");
  cmd->stringFlag("branch", "", &o.Branch, "Deployment branch for push triggers");
  cmd->boolFlag("bitbucket-packages-ready", "", &o.BitbucketPackagesReady,
                "Confirm native Packages is enabled and image packages are pre-created and linked");
  addTargetFlag(*cmd, &o.Target);
  cmd->run = [opts](cli::Invocation& inv) { runSetupCICD(inv.ctx, *opts); };
  return cmd;
}

}  // namespace dz::commands::cicd
