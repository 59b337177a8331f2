// `pages info`: one page's details and addresses.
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

// Absent values become null and are not dropped, so the set of keys is the same for each page.
// That keeps "used_bytes": 0 apart from an unknown usage, and an empty "domains" list apart from
// one that was not supplied. "all_domains" is the list computed by pageDomains, the same one the
// readable form prints.
void printInfoJSON(std::ostream& out, const companyPage& cp) {
  const api::Page& p = cp.Page;
  json::Object o{
      {"page_id", p.ID},
      {"name", p.Name},
      {"slug", p.Slug},
      {"company_id", cp.Company.ID},
      {"company_name", cp.Company.Name},
      {"domain", p.Domain},
      {"domains", p.DomainsPresent ? json::Value::strings(p.Domains) : json::Value()},
      {"all_domains", json::Value::strings(pageDomains(p))},
      {"default_domain_enabled", p.DefaultDomainEnabled},
      {"used_bytes", p.UsedBytes ? json::Value(*p.UsedBytes) : json::Value()},
      {"path", p.Path},
      {"created_at", p.CreatedAt},
      {"updated_at", p.UpdatedAt},
  };
  // Keys are sorted on writing, so the order in which they are listed above does not reach the
  // output.
  out << json::write(o, {.indent = 2, .sortKeys = true}) << '\n';
}

// The readable form leaves out what is empty: there is no path row without a path, and no domain
// section without domains.
void printInfo(std::ostream& out, const companyPage& cp) {
  const api::Page& p = cp.Page;
  out << fmt::format("{} {} {}\n\n", term::bold("Page"), term::bold(term::visible(pageDisplayName(p))),
                     term::dim(fmt::format("(id={})", p.ID)));
  term::section(out, "Details");
  term::field(out, "Company", companyLabel(cp.Company.ID, cp.Company.Name, cp.Company.Email));
  term::field(out, "Slug", p.Slug);
  // The style callback captures the flag by value, so it does not depend on the page object; the
  // text and its style both follow from the same flag.
  term::field(out, "Default", term::statusBoolText(p.DefaultDomainEnabled),
              [enabled = p.DefaultDomainEnabled](std::string_view t) { return term::statusBoolStyle(enabled, t); });
  term::field(out, "Used", pageUsedText(p));
  if (!p.Path.empty()) term::field(out, "Path", p.Path);
  auto domains = pageDomains(p);
  // Returning here also skips the blank line and the heading, so the output doesn't end in an
  // empty section.
  if (domains.empty()) return;
  out << '\n';
  term::section(out, "Domains");
  for (const auto& d : domains) out << "  https://" << term::visible(d) << '\n';
}

// Both forms are printed from one lookup, which ends in an exception or a page before anything is
// written. The argument list is unused because the command accepts no arguments.
void runInfo(const Context& ctx, const PageLookupOptions& o, const std::vector<std::string>&) {
  companyPage cp = lookUpPage(ctx, o);
  if (o.json)
    printInfoJSON(*ctx.out, cp);
  else
    printInfo(*ctx.out, cp);
}

}  // namespace

std::unique_ptr<cli::Command> NewPageInfoCmd() {
  auto cmd = std::make_unique<cli::Command>("info", "Print page details");
  cmd->args = cli::ArgsRule::none();
  // The flags are bound to fields of this object and filled during parsing, after this function
  // has returned; the callback's shared pointer keeps it alive until then.
  auto opts = std::make_shared<PageLookupOptions>();
  addPageLookupFlags(*cmd, *opts);
  cmd->boolFlag("json", "", &opts->json, "Output as JSON");
  addTargetFlag(*cmd, &opts->target);
  cmd->run = [opts](cli::Invocation& inv) { runInfo(inv.ctx, *opts, inv.args); };
  return cmd;
}

}  // namespace dz::commands::pages
