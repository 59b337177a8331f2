// `logout`: revoking the program's API token and forgetting it locally,
// and saying which other credentials the configuration still holds.
#include <fmt/format.h>

#include <filesystem>

#include "api/account.hpp"
#include "base/strings.hpp"
#include "commands/account/login.hpp"
#include "commands/common/binding.hpp"
#include "config/config.hpp"
#include "term/prompt.hpp"

namespace dz::commands {

namespace {

// "the GitHub token, 2 Forgejo tokens and the stack SSH key pair", or
// empty when the configuration holds none of them.
std::string otherCredentials(const config::Config& cfg) {
  std::vector<std::string> kept;
  if (!cfg.GitHubToken.empty()) kept.push_back("the GitHub token");
  if (const size_t n = cfg.ForgejoTokens.size(); n > 0)
    kept.push_back(n == 1 ? "a Forgejo token" : fmt::format("{} Forgejo tokens", n));
  if (!cfg.SSH.PrivateKeyOpenSSH.empty() || !cfg.SSH.PublicKey.empty()) kept.push_back("the stack SSH key pair");
  if (kept.size() <= 1) return kept.empty() ? "" : kept.front();
  const std::string last = kept.back();
  kept.pop_back();
  return join(kept, ", ") + " and " + last;
}

struct LogoutOptions {
  bool localOnly = false;
  bool all = false;
  bool force = false;
};

void runLogout(const Context& ctx, const LogoutOptions& o, const std::vector<std::string>&) {
  // Forgetting everything also works for a user already logged out.
  config::Config cfg = o.all ? config::Read(ctx.env) : config::Load(ctx.env);
  const bool hasKeyPair = !cfg.SSH.PrivateKeyOpenSSH.empty() || !cfg.SSH.PublicKey.empty();
  // Asked before anything changes: the stacks keep the public half in
  // their authorized keys, so a new pair has to be installed on each.
  const bool dropKeyPair =
      o.all && hasKeyPair &&
      (o.force || term::AskYesNo(ctx,
                                 "Also remove the stack SSH key pair? Stacks that hold its public key will need the "
                                 "new key installed again. [y/N] ",
                                 term::YesAnswers::YOrYesAnyCase, "--force"));
  if (!o.localOnly && !cfg.APIToken.empty()) {
    if (cfg.APITokenID > 0) {
      withContext("revoke API token (use 'dorezuze logout --local-only' to clear local authentication without "
                  "revoking it)",
                  [&] { api::DeleteAPIToken(newClient(ctx, cfg.BaseURL, cfg.APIToken), cfg.APITokenID); });
    } else {
      *ctx.err << "Warning: this legacy token cannot be revoked automatically; revoke it in API key settings.\n";
    }
  }
  const config::Config saved = withContext("clear local authentication", [&] {
    return config::Update(ctx.env, [&](config::Config& c) {
      c.APIToken.clear();
      c.APITokenID = 0;
      c.MemberID = 0;
      c.MemberName.clear();
      c.ClearCompanyCache();
      if (!o.all) return;
      c.GitHubToken.clear();
      c.ForgejoTokens.clear();
      if (!dropKeyPair) return;
      c.SSH.PrivateKeyOpenSSH.clear();
      c.SSH.PublicKey.clear();
    });
  });
  if (dropKeyPair) {
    std::error_code ec;
    std::filesystem::remove(config::SSHKeyPath(ctx.env), ec);  // the copy ssh and scp read
  }
  *ctx.out << "Logged out.\n";
  const std::string kept = otherCredentials(saved);
  if (kept.empty()) return;
  const bool onlyKeyPair = saved.GitHubToken.empty() && saved.ForgejoTokens.empty();
  *ctx.out << fmt::format("Still stored in {}: {}; {} forgets {}.\n", config::Path(ctx.env).string(), kept,
                          onlyKeyPair ? "'dorezuze logout --all --force'" : "'dorezuze logout --all'",
                          onlyKeyPair ? "it" : "every stored credential (the SSH key pair after a confirmation)");
}

}  // namespace

std::unique_ptr<cli::Command> NewLogoutCmd() {
  auto cmd = std::make_unique<cli::Command>("logout", "Revoke the CLI API token and clear local authentication");
  cmd->args = cli::ArgsRule::none();
  auto o = std::make_shared<LogoutOptions>();
  cmd->boolFlag("local-only", "", &o->localOnly, "Clear local authentication without revoking the API token");
  cmd->boolFlag("all", "", &o->all,
                "Also forget the GitHub and Forgejo tokens and, after a confirmation, the stack SSH key pair");
  cmd->boolFlag("force", "", &o->force, "With --all: remove the stack SSH key pair without asking");
  cmd->run = [o](cli::Invocation& inv) { runLogout(inv.ctx, *o, inv.args); };
  return cmd;
}

}  // namespace dz::commands
