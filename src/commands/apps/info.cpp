// `apps info`: an app's details and the SSH commands to reach it.
#include <fmt/format.h>

#include <optional>

#include "api/apps.hpp"
#include "base/json.hpp"
#include "commands/apps/apps.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/display.hpp"
#include "commands/common/ssh_identity.hpp"
#include "term/color.hpp"
#include "term/output.hpp"

namespace dz::commands::apps {

namespace {

struct InfoOptions {
  long long appID = 0;
  long long companyID = 0;
  bool json = false;
};

void printJSON(std::ostream& out, const CompanyApp& e, const std::optional<api::AppActiveTech>& tech,
               const std::string& keyPath, const std::optional<AppEndpoint>& ep) {
  const api::App& app = e.app;
  json::Object obj;
  if (tech) obj.set("active_tech", json::Object{{"tech", tech->Tech}, {"version", tech->Version}});
  obj.set("app_id", app.ID);
  obj.set("company_id", e.company.ID);
  obj.set("company_name", e.company.Name);
  obj.set("domains", app.ServerNames);
  obj.set("enabled", app.Status.Enabled);
  obj.set("internal_name", app.InternalName);
  obj.set("name", appDisplayName(app));
  obj.set("plan", app.Plan.Name);
  obj.set("runtime", app.Runtime.Image);
  obj.set("ssh_host", ep ? ep->host : "");
  obj.set("ssh_key", keyPath);
  obj.set("ssh_port", ep ? ep->port : 0);
  obj.set("ssh_user", ep ? ep->user : "");
  obj.set("state", app.Status.State);
  out << json::pretty(obj) << "\n";
}

void printDetails(std::ostream& out, const CompanyApp& e, const std::optional<api::AppActiveTech>& tech,
                  const std::string& keyPath, const std::optional<AppEndpoint>& ep) {
  const api::App& app = e.app;
  out << fmt::format("{} {} {}\n\n", term::bold("App"), term::bold(printable(appDisplayName(app))),
                     term::dim(fmt::format("(id={})", app.ID)));
  term::section(out, "Details");
  term::field(out, "Company", printable(companyLabel(e.company.ID, e.company.Name, e.company.Email)));
  term::field(out, "Internal", printable(app.InternalName));
  term::field(out, "Status", term::statusBoolText(app.Status.Enabled),
              [enabled = app.Status.Enabled](std::string_view t) { return term::statusBoolStyle(enabled, t); });
  if (!app.Status.State.empty())
    term::field(out, "State", app.Status.State, [](std::string_view t) { return term::stateLabel(t); });
  if (!app.Runtime.Image.empty()) term::field(out, "Runtime", printable(app.Runtime.Image));
  if (tech && !tech->Tech.empty()) term::field(out, "Tech", printable(tech->Tech + " " + tech->Version));
  if (!app.Plan.Name.empty()) term::field(out, "Plan", printable(app.Plan.Name));
  out << '\n';
  term::section(out, "Network");
  if (!app.ServerNames.empty()) term::field(out, "Domains", printable(app.ServerNames));
  if (ep)
    term::field(out, "SSH", fmt::format("{}@{}:{}", ep->user, ep->host, ep->port), term::cyan);
  else
    term::field(out, "SSH", "not ready yet", term::yellow);
  out << '\n';
  if (ep && !keyPath.empty()) {
    const std::string user = printable(ep->user), host = printable(ep->host);
    term::section(out, "Commands");
    out << "  " << term::cyan(fmt::format("ssh -i {} -p {} {}@{}", keyPath, ep->port, user, host)) << '\n';
    out << "  " << term::cyan(fmt::format("scp -i {} -P {} <file> {}@{}:/srv/app/", keyPath, ep->port, user, host))
        << '\n';
    out << "  "
        << term::cyan(fmt::format("rsync -e \"ssh -i {} -p {}\" -av ./ {}@{}:/srv/app/", keyPath, ep->port, user, host))
        << '\n';
  }
}

void runInfo(const Context& ctx, const InfoOptions& o, const std::vector<std::string>&) {
  auto cc = loadConfigAndClient(ctx);
  ensureConfigSSHKey(ctx, cc.cfg);
  CompanyApp e = o.appID != 0 ? findAppInCompanies(ctx, cc.client, o.companyID, o.appID)
                              : selectCompanyApp(ctx, listAppsAcrossCompanies(ctx, cc.client, o.companyID));
  std::optional<api::AppActiveTech> tech;
  try {
    tech = api::GetAppActiveTech(cc.client, e.company.ID, e.app.ID);
  } catch (const std::exception&) {
    // No technology to show.
  }
  const std::string keyPath = materializeConfigSSHKey(ctx, cc.cfg);
  std::optional<AppEndpoint> ep;
  try {
    ep = appSSHEndpoint(e.app);
  } catch (const Error&) {
    // Shown as "not ready yet".
  }
  if (o.json)
    printJSON(*ctx.out, e, tech, keyPath, ep);
  else
    printDetails(*ctx.out, e, tech, keyPath, ep);
}

}  // namespace

std::unique_ptr<cli::Command> NewAppInfoCmd() {
  auto cmd = std::make_unique<cli::Command>("info", "Print app details and SSH helper commands");
  cmd->args = cli::ArgsRule::none();
  auto o = std::make_shared<InfoOptions>();
  cmd->idFlag("app-id", "", &o->appID, "App ID (prompts to select if omitted)");
  cmd->idFlag("company", "", &o->companyID, "Company ID to use");
  cmd->boolFlag("json", "", &o->json, "Output as JSON");
  cmd->run = [o](cli::Invocation& inv) { runInfo(inv.ctx, *o, inv.args); };
  return cmd;
}

}  // namespace dz::commands::apps
