// `pages domains settings` and the get/set of the page's one proxy setting,
// redirect-to-first.
#include <fmt/format.h>

#include "api/page_domains.hpp"
#include "base/json.hpp"
#include "commands/pages/page_domains.hpp"

namespace dz::commands::pages {

std::unique_ptr<cli::Command> newPageSettingGetCmd(std::shared_ptr<pageDomainOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("get", "Print a single proxy setting value");
  cmd->args = cli::ArgsRule::none();
  cmd->run = [](cli::Invocation& inv) { throw missingProxySetting(inv.cmd); };
  auto sub =
      std::make_unique<cli::Command>("redirect-to-first", "Print redirect-to-first as a boolean followed by a newline");
  sub->args = cli::ArgsRule::none();
  sub->run = [opts](cli::Invocation& inv) {
    auto r = opts->resolve(inv.ctx);
    *inv.ctx.out << (r.page.RedirectToFirst ? "true" : "false") << '\n';
  };
  cmd->add(std::move(sub));
  return cmd;
}

std::unique_ptr<cli::Command> newPageSettingSetCmd(std::shared_ptr<pageDomainOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("set", "Change a single proxy setting");
  cmd->args = cli::ArgsRule::none();
  cmd->run = [](cli::Invocation& inv) { throw missingProxySetting(inv.cmd); };
  auto sub = std::make_unique<cli::Command>("redirect-to-first <true|false|1|0>", "Set redirect-to-first");
  sub->longHelp =
      "Accepts true, false, 1 or 0. Changes only this setting without prompting.\n"
      "Enabling requires at least two domains; the first domain in domains list is the destination.";
  sub->args = cli::ArgsRule::exactly(1);
  sub->run = [opts](cli::Invocation& inv) {
    const std::string& v = inv.args[0];
    bool enable;
    if (v == "true" || v == "1")
      enable = true;
    else if (v == "false" || v == "0")
      enable = false;
    else
      throw Error("redirect-to-first must be true, false, 1 or 0");
    auto r = opts->resolve(inv.ctx);
    if (enable && r.page.Domains.size() < 2) throw Error("redirect-to-first requires at least two domains");
    r.page.RedirectToFirst = enable;
    api::UpdatePageDomains(r.client, r.companyID, r.page, r.page.Domains);
    *inv.ctx.out << "Updated redirect-to-first.\n";
  };
  cmd->add(std::move(sub));
  return cmd;
}

std::unique_ptr<cli::Command> newPageDomainSettingsCmd(std::shared_ptr<pageDomainOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("settings", "Show page proxy settings");
  cmd->args = cli::ArgsRule::none();
  struct Options {
    bool asJSON = false;
  };
  auto o = std::make_shared<Options>();
  cmd->boolFlag("json", "", &o->asJSON, "Output settings as JSON");
  cmd->run = [opts, o](cli::Invocation& inv) {
    auto r = opts->resolve(inv.ctx);
    if (o->asJSON)
      *inv.ctx.out << json::write(json::Object{{"redirect_to_first", r.page.RedirectToFirst}}) << '\n';
    else
      *inv.ctx.out << fmt::format("redirect-to-first: {}\n", r.page.RedirectToFirst);
  };
  cmd->add(newPageSettingGetCmd(opts));
  cmd->add(newPageSettingSetCmd(opts));
  return cmd;
}

}  // namespace dz::commands::pages
