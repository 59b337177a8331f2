// `pages list`: the Pages sites of every visible company.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "api/pages.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/display.hpp"
#include "commands/pages/listing.hpp"
#include "commands/pages/pages.hpp"
#include "commands/pages/resolve.hpp"
#include "commands/pages/talvoignore.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"
#include "term/table.hpp"
#include "term/visible.hpp"

namespace dz::commands::pages {

namespace {

struct ListOptions {
  long long company = 0;
  bool asJSON = false;
};

// A page as the platform sent it, with its company; lists it left out
// are empty.
json::Object pageRecordJSON(int64_t companyID, const api::Page& p) {
  return json::Object{
      {"all_domains", json::Value::strings(p.AllDomains)},
      {"company_id", companyID},
      {"created_at", p.CreatedAt},
      {"default_domain_enabled", p.DefaultDomainEnabled},
      {"domain", p.Domain},
      {"domains", json::Value::strings(p.Domains)},
      {"id", p.ID},
      {"name", p.Name},
      {"owner", p.Owner},
      {"path", p.Path},
      {"redirect_to_first", p.RedirectToFirst},
      {"slug", p.Slug},
      {"updated_at", p.UpdatedAt},
      {"used_bytes", p.UsedBytes ? json::Value(*p.UsedBytes) : json::Value()},
  };
}

void runList(const Context& ctx, const ListOptions& o, const std::vector<std::string>&) {
  if (o.company < 0) throw Error("company ID must be a positive integer");
  auto cc = loadConfigAndClient(ctx);
  auto pages = listPagesAcrossCompanies(ctx, cc.client, o.company);
  if (o.asJSON) {
    json::Array list;
    for (const auto& cp : pages) list.push_back(pageRecordJSON(cp.Company.ID, cp.Page));
    *ctx.out << json::pretty(json::Value(std::move(list))) << '\n';
    return;
  }
  std::vector<term::TableRow> rows;
  for (const auto& cp : pages)
    rows.push_back({cyanCell(std::to_string(cp.Page.ID)),
                    companyLabel(cp.Company.ID, cp.Company.Name, cp.Company.Email), pageDisplayName(cp.Page),
                    formatDomains(pageDomains(cp.Page)), pageUsedText(cp.Page)});
  term::renderTable(*ctx.out, term::boldHeader({"ID", "COMPANY", "NAME", "DOMAINS", "USED"}), rows);
}

}  // namespace

std::unique_ptr<cli::Command> NewPageListCmd() {
  auto cmd = std::make_unique<cli::Command>("list", "List Pages sites across all visible companies");
  cmd->args = cli::ArgsRule::none();
  auto o = std::make_shared<ListOptions>();
  cmd->idFlag("company", "", &o->company, "Only list pages for this company ID", cli::Command::IdCheck::ByCommand);
  cmd->boolFlag("json", "", &o->asJSON, "Output as JSON");
  cmd->run = [o](cli::Invocation& inv) { runList(inv.ctx, *o, inv.args); };
  return cmd;
}

}  // namespace dz::commands::pages
