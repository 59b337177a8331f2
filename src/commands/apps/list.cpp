// `apps list`: the apps of every visible company.
#include "api/apps.hpp"
#include "commands/apps/apps.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/display.hpp"
#include "term/color.hpp"
#include "term/table.hpp"

namespace dz::commands::apps {

namespace {

struct ListOptions {
  // Stays 0 when --company is not given, and listAppsAcrossCompanies receives that 0 as it is.
  long long company = 0;
};

// The text and its colour function go into the cell separately, so the text itself holds no colour
// codes. The lambda captures the function pointer by value and can outlive this call.
term::TableCell styled(std::string text, std::string (*style)(std::string_view)) {
  return term::TableCell(std::move(text), [style](std::string_view s) { return style(s); });
}

void runList(const Context& ctx, const ListOptions& o, const std::vector<std::string>&) {
  auto cc = loadConfigAndClient(ctx);
  auto apps = listAppsAcrossCompanies(ctx, cc.client, o.company);
  std::vector<term::TableRow> rows;
  // Text that comes from the API goes through printable; the number and the two fixed status words
  // do not need it. The cell order must match the header below.
  for (const auto& e : apps)
    rows.push_back({styled(std::to_string(e.app.ID), term::cyan),
                    printable(companyLabel(e.company.ID, e.company.Name, e.company.Email)),
                    printable(appDisplayName(e.app)),
                    e.app.Status.Enabled ? styled("enabled", term::green) : styled("disabled", term::yellow),
                    printable(formatDomainString(e.app.ServerNames))});
  term::renderTable(*ctx.out, term::boldHeader({"ID", "COMPANY", "NAME", "STATUS", "DOMAINS"}), rows);
}

}  // namespace

std::unique_ptr<cli::Command> NewAppListCmd() {
  auto cmd = std::make_unique<cli::Command>("list", "List apps across all visible companies");
  cmd->args = cli::ArgsRule::none();
  // The flag writes through a raw pointer into this object after the function has returned, so the
  // run lambda's shared pointer must keep it alive.
  auto o = std::make_shared<ListOptions>();
  cmd->idFlag("company", "", &o->company, "Only list apps for this company ID");
  cmd->run = [o](cli::Invocation& inv) { runList(inv.ctx, *o, inv.args); };
  return cmd;
}

}  // namespace dz::commands::apps
