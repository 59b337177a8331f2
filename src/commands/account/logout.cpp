// `logout`: revoking the program's API token and forgetting it locally.
#include "api/account.hpp"
#include "commands/account/login.hpp"
#include "commands/common/binding.hpp"
#include "config/config.hpp"

namespace dz::commands {

namespace {

struct LogoutOptions {
  bool localOnly = false;
};

void runLogout(const Context& ctx, const LogoutOptions& o, const std::vector<std::string>&) {
  config::Config cfg = config::Load(ctx.env);
  if (!o.localOnly) {
    if (cfg.APITokenID > 0) {
      withContext("revoke API token (use --local-only to clear local authentication without revoking it)",
                  [&] { api::DeleteAPIToken(newClient(ctx, cfg.BaseURL, cfg.APIToken), cfg.APITokenID); });
    } else {
      *ctx.err << "Warning: this legacy token cannot be revoked automatically; revoke it in API key settings.\n";
    }
  }
  withContext("clear local authentication", [&] {
    config::Update(ctx.env, [](config::Config& c) {
      c.APIToken.clear();
      c.APITokenID = 0;
      c.MemberID = 0;
      c.MemberName.clear();
      c.ClearCompanyCache();
    });
  });
  *ctx.out << "Logged out.\n";
}

}  // namespace

std::unique_ptr<cli::Command> NewLogoutCmd() {
  auto cmd = std::make_unique<cli::Command>("logout", "Revoke the CLI API token and clear local authentication");
  cmd->args = cli::ArgsRule::none();
  auto o = std::make_shared<LogoutOptions>();
  cmd->boolFlag("local-only", "", &o->localOnly, "Clear local authentication without revoking the API token");
  cmd->run = [o](cli::Invocation& inv) { runLogout(inv.ctx, *o, inv.args); };
  return cmd;
}

}  // namespace dz::commands
