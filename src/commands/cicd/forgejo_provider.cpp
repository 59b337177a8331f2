#include "commands/cicd/forgejo_provider.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>

#include "base/strings.hpp"
#include "config/config.hpp"
#include "deploy/pipeline/forgejo_runners.hpp"
#include "deploy/pipeline/secret_names.hpp"
#include "deploy/pipeline/workflow.hpp"
#include "forge/github.hpp"
#include "term/end_of_input.hpp"
#include "term/prompt.hpp"

namespace dz::commands::cicd {

using deploy::cicdPullEndpointSecret;
using deploy::forgejoRunnerLabels;

namespace {

constexpr const char* kMenuPrompt = "Select one or more numbers, in order (for example 1,3): ";
constexpr const char* kManualPrompt = "Runner labels (comma-separated, execution environment first): ";

std::string trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// One answer line; --runner answers both questions.
std::string readAnswer(const Context& ctx, const char* prompt) { return term::ReadAnswer(ctx, prompt, "--runner"); }

// Whether one runner carries every label.
bool someRunnerCarries(const std::vector<forge::ForgejoRunner>& runners, const std::vector<std::string>& labels) {
  return std::any_of(runners.begin(), runners.end(), [&](const forge::ForgejoRunner& r) {
    return std::all_of(labels.begin(), labels.end(), [&](const std::string& l) {
      return std::find(r.Labels.begin(), r.Labels.end(), l) != r.Labels.end();
    });
  });
}

// The menu numbers of an answer (fields separated by commas and white
// space), or nothing when it is not a valid selection.
std::optional<std::vector<size_t>> menuNumbers(std::string_view answer, size_t manual) {
  std::vector<size_t> out;
  size_t i = 0;
  while (i < answer.size()) {
    if (answer[i] == ',' || std::isspace(static_cast<unsigned char>(answer[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < answer.size() && answer[end] >= '0' && answer[end] <= '9') ++end;
    if (end == i) return std::nullopt;  // not a decimal number
    if (end < answer.size() && answer[end] != ',' && !std::isspace(static_cast<unsigned char>(answer[end])))
      return std::nullopt;
    size_t n = 0;
    auto [p, ec] = std::from_chars(answer.data() + i, answer.data() + end, n);
    if (ec != std::errc() || n < 1 || n > manual) return std::nullopt;
    out.push_back(n);
    i = end;
  }
  if (out.empty()) return std::nullopt;
  if (out.size() > 1 && std::find(out.begin(), out.end(), manual) != out.end()) return std::nullopt;
  return out;
}

}  // namespace

ForgejoCICDProvider::ForgejoCICDProvider(std::string baseURL) : baseURL_(trimTrailingSlashes(baseURL)) {}

forge::ForgejoClient ForgejoCICDProvider::client(const Context& ctx, std::string token) const {
  return forge::ForgejoClient(ctx.addresses.forgejoAPI.empty() ? baseURL_ : ctx.addresses.forgejoAPI, std::move(token));
}

std::string ForgejoCICDProvider::Registry() const {
  std::string_view rest = baseURL_;
  if (size_t sep = rest.find("://"); sep != std::string_view::npos) rest.remove_prefix(sep + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

std::string ForgejoCICDProvider::ManualTriggerHint() const {
  return "Or trigger the workflow manually via " + Name() + " Actions → workflow_dispatch";
}

std::string ForgejoCICDProvider::Notes() const {
  return "Enable Forgejo Actions and provide a runner matching the selected label with Docker, Bash, Node.js (for "
         "checkout), curl and jq.";
}

std::string ForgejoCICDProvider::TokenAdvice(const CICDRepository& repo) const {
  return fmt::format(
      "make a token at {}/user/settings/applications with the read:user, write:repository and write:package "
      "scopes on an account with admin access to {}, and pass it in FORGEJO_TOKEN",
      forge::shownText(baseURL_), forge::shownText(repo.Slug));
}

std::string ForgejoCICDProvider::WorkflowPath(const std::string& target) const {
  return deploy::actionsWorkflowPath(".forgejo/workflows", target);
}

std::string forgejoTokenKey(std::string_view baseURL) {
  std::string base = trimTrailingSlashes(trimSpace(baseURL));
  size_t sep = base.find("://");
  if (sep == std::string::npos || sep == 0) return base;
  for (char c : base.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return base;
  const std::string scheme = toLower(base.substr(0, sep));
  const std::string rest = base.substr(sep + 3);
  size_t hostEnd = rest.find_first_of("/?#");
  std::string host = toLower(rest.substr(0, hostEnd));
  if (host.empty()) return base;
  if (scheme == "https" && endsWith(host, ":443")) host.resize(host.size() - 4);
  return scheme + "://" + host + (hostEnd == std::string::npos ? "" : rest.substr(hostEnd));
}

CICDCredentials ForgejoCICDProvider::Authenticate(const Context& ctx, config::Config& cfg, bool noInput) const {
  const std::string key = forgejoTokenKey(baseURL_);
  const std::string shownBase = forge::shownText(baseURL_);
  auto save = [&](const std::string& token) {
    if (auto it = cfg.ForgejoTokens.find(key); it != cfg.ForgejoTokens.end() && it->second == token) return;
    try {
      config::Update(ctx.env, [&](config::Config& c) { c.ForgejoTokens[key] = token; });
    } catch (...) {
      rethrowWithContext("save Forgejo token");
    }
    cfg.ForgejoTokens[key] = token;
  };

  std::string token = trimSpace(ctx.env.get("FORGEJO_TOKEN"));
  bool fromConfig = false;
  if (token.empty()) {
    if (auto it = cfg.ForgejoTokens.find(key); it != cfg.ForgejoTokens.end() && !it->second.empty()) {
      token = it->second;
      fromConfig = true;
    }
  }

  if (!token.empty()) {
    std::string login;
    bool rejected = false;
    try {
      login = client(ctx, token).GetUser();
    } catch (const forge::ForgejoAPIError& e) {
      rejected = fromConfig && (e.status() == 401 || e.status() == 403);
      if (!rejected) rethrowWithContext("validate Forgejo token");
    } catch (...) {
      rethrowWithContext("validate Forgejo token");
    }
    if (!rejected) {
      if (!fromConfig) save(token);
      return {login, token};
    }
    // Drop the rejected token, unless another run has replaced it since.
    try {
      config::Update(ctx.env, [&](config::Config& c) {
        if (auto it = c.ForgejoTokens.find(key); it != c.ForgejoTokens.end() && it->second == token)
          c.ForgejoTokens.erase(it);
      });
    } catch (...) {
      rethrowWithContext("remove invalid saved Forgejo token");
    }
    cfg.ForgejoTokens.erase(key);
    if (noInput)
      throw Error(
          fmt::format("saved Forgejo token for {} was rejected; set FORGEJO_TOKEN or rerun interactively", shownBase));
    *ctx.out << "The saved Forgejo token is no longer valid. Enter a replacement.\n";
  } else if (noInput) {
    throw Error(
        fmt::format("no saved Forgejo token for {}; set FORGEJO_TOKEN or run setup-cicd interactively once (read:user, "
                    "write:repository, write:package; repository admin access required)",
                    shownBase));
  }

  *ctx.out << fmt::format(
      "Create a token at {}/user/settings/applications with read:user, write:repository and write:package scopes. "
      "Repository admin access is required. The validated token will be saved in your user config for this "
      "instance.\n",
      shownBase);
  ctx.out->flush();
  token = trimSpace(term::ReadSecret(ctx, "Forgejo token: "));
  if (token.empty()) throw Error("Forgejo token is required");
  std::string login = client(ctx, token).GetUser();
  save(token);
  return {login, token};
}

CICDRegistry ForgejoCICDProvider::ConfigureRegistry(const Context&, const CICDRepository& repo,
                                                    const CICDCredentials& creds, const SetupCICDOpts& opts) const {
  if (!opts.Image.empty()) throw Error("--image is currently supported for Bitbucket only");
  const std::string host = Registry();
  const std::string image = host + "/" + toLower(repo.Slug);
  // The name goes into the workflow, the compose file and docker
  // commands: only a plain host (and port) and path are accepted there.
  static const RE2 plain(R"([a-zA-Z0-9][a-zA-Z0-9.-]*(?::[0-9]+)?/[a-z0-9_][a-z0-9_.-]*/[a-z0-9_][a-z0-9_.-]*)");
  if (!RE2::FullMatch(image, plain))
    throw Error(fmt::format("the Forgejo registry image {} is not a valid image name", forge::shownText(image)));
  return {image,       host,  creds.Username,
          creds.Token, false, "your Forgejo token (scopes read:user write:repository write:package)"};
}

std::string ForgejoCICDProvider::RenderWorkflow(const CICDWorkflow& wf) const {
  if (wf.Runner.Labels.empty())
    throw Error(
        "select at least one Forgejo runner label interactively or with --runner; no default runner is assumed");
  return deploy::renderActionsWorkflow(wf, Workflow());
}

void ForgejoCICDProvider::SetSecrets(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                                     const std::string& pullEndpoint, const CICDRegistry&,
                                     const std::string& target) const {
  if (creds.Token.empty()) throw Error("Forgejo token is required");
  const forge::ForgejoClient api = client(ctx, creds.Token);
  const std::pair<std::string, std::string> secrets[] = {
      {cicdPullEndpointSecret(target), pullEndpoint},
      {"REGISTRY_USER", creds.Username},
      {"REGISTRY_TOKEN", creds.Token},
  };
  for (const auto& [name, value] : secrets) {
    try {
      api.SetRepoSecret(repo.Slug, name, value);
    } catch (...) {
      rethrowWithContext("set Forgejo secret " + name);
    }
  }
}

std::vector<std::string> askForgejoRunnerLabels(const Context& ctx, const std::vector<forge::ForgejoRunner>& runners,
                                                const std::vector<CICDRunnerChoice>& choices) {
  auto& err = *ctx.err;
  if (!choices.empty()) {
    const size_t manual = choices.size() + 1;
    err << "Which runner labels should the deployment workflow require?\n";
    for (size_t i = 0; i < choices.size(); ++i) err << fmt::format("  [{}] {}\n", i + 1, choices[i].Description);
    err << fmt::format("  [{}] Enter labels manually\n", manual);
    for (;;) {
      auto numbers = menuNumbers(readAnswer(ctx, kMenuPrompt), manual);
      if (!numbers) {
        err << "Select valid label numbers, or choose manual entry alone.\n";
        continue;
      }
      if (numbers->front() == manual) break;
      std::vector<std::string> labels;
      for (size_t n : *numbers) {
        const std::string& label = choices[n - 1].Label;
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
      }
      if (someRunnerCarries(runners, labels)) return labels;
      err << "No available runner has all selected labels. Choose a compatible combination or enter labels "
             "manually.\n";
    }
  }
  for (;;) {
    std::vector<std::string> labels;
    try {
      labels = forgejoRunnerLabels(readAnswer(ctx, kManualPrompt));
    } catch (const EOFError&) {
      throw;
    } catch (const Error& e) {
      err << e.what() << "\n";
      continue;
    }
    if (choices.empty() || someRunnerCarries(runners, labels)) return labels;
    err << "No available runner has all entered labels. Enter a compatible combination.\n";
  }
}

CICDRunner ForgejoCICDProvider::SelectRunner(const Context& ctx, const CICDRepository& repo,
                                             const CICDCredentials& creds, const std::string& runner,
                                             bool noInput) const {
  if (!runner.empty()) return {forgejoRunnerLabels(runner), false};
  const std::string runnersPage =
      fmt::format("{}/{}/settings/actions/runners", forge::shownText(repo.BaseURL), forge::shownText(repo.Slug));
  if (noInput)
    throw Error(fmt::format("Forgejo requires --runner <label[,label...]> with --no-input; see {}", runnersPage));
  auto& err = *ctx.err;
  err << "Choose one or more runner labels with Docker access, Bash, Node.js, curl and jq.\n"
         "All selected labels must match the same runner. The first label chooses its execution environment.\n";
  std::vector<forge::ForgejoRunner> runners;
  std::vector<CICDRunnerChoice> choices;
  try {
    runners = client(ctx, creds.Token).ListRepoRunners(repo.Slug);
    choices = deploy::forgejoRunnerChoices(runners);
    if (choices.empty()) err << "No runner labels are available yet. Enter labels for a runner you will provide.\n";
  } catch (const Error& e) {
    // Not fatal: the labels are then entered by hand and taken as they are.
    runners.clear();
    err << fmt::format("Could not load Forgejo runners: {}\nEnter labels from {}\n", forge::shownText(e.what()),
                       runnersPage);
  }
  return {askForgejoRunnerLabels(ctx, runners, choices), false};
}

}  // namespace dz::commands::cicd
