#include "commands/pages/listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "api/pages.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/units.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/display.hpp"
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

std::string slashes(std::string_view p) {
  std::string s(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string withoutLeadingSlashes(const std::string& s) {
  size_t b = s.find_first_not_of('/');
  return b == std::string::npos ? std::string() : s.substr(b);
}

bool escapesRoot(const std::string& p) { return p == ".." || startsWith(p, "../"); }

std::string usedText(const api::Page& p) { return p.UsedBytes ? formatByteCount(*p.UsedBytes) : "-"; }

term::TableCell cyanCell(std::string text) {
  return term::TableCell(std::move(text), [](std::string_view s) { return term::cyan(s); });
}

struct pageLookupOpts {
  std::string target;
  long long pageID = 0;
  long long companyID = 0;
  bool json = false;
};

void addLookupFlags(cli::Command& cmd, pageLookupOpts& o) {
  cmd.idFlag("page-id", "", &o.pageID, "Page ID (defaults to .talvostate)", cli::Command::IdCheck::ByCommand);
  cmd.idFlag("company-id", "", &o.companyID, "Company ID (only needed with --page-id when not cached)",
             cli::Command::IdCheck::ByCommand);
}

companyPage lookUp(const Context& ctx, const pageLookupOpts& o) {
  requireNonNegativeIDs(o.pageID, o.companyID);
  auto cc = loadConfigAndClient(ctx);
  return resolvePage(ctx, cc.client, o.target, o.companyID, o.pageID);
}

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
  out << json::write(o, {.indent = 2, .sortKeys = true}) << '\n';
}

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

json::Object fileEntryJSON(const api::PageFileEntry& e) {
  return json::Object{
      {"modified_at", e.ModifiedAt}, {"name", e.Name}, {"path", e.Path}, {"size", e.Size}, {"type", e.Type}};
}

void printInfo(std::ostream& out, const companyPage& cp) {
  const api::Page& p = cp.Page;
  out << fmt::format("{} {} {}\n\n", term::bold("Page"), term::bold(term::visible(pageDisplayName(p))),
                     term::dim(fmt::format("(id={})", p.ID)));
  term::section(out, "Details");
  term::field(out, "Company", companyLabel(cp.Company.ID, cp.Company.Name, cp.Company.Email));
  term::field(out, "Slug", p.Slug);
  term::field(out, "Default", term::statusBoolText(p.DefaultDomainEnabled),
              [enabled = p.DefaultDomainEnabled](std::string_view t) { return term::statusBoolStyle(enabled, t); });
  term::field(out, "Used", usedText(p));
  if (!p.Path.empty()) term::field(out, "Path", p.Path);
  auto domains = pageDomains(p);
  if (domains.empty()) return;
  out << '\n';
  term::section(out, "Domains");
  for (const auto& d : domains) out << "  https://" << term::visible(d) << '\n';
}

}  // namespace

std::string cleanPageDeletePath(std::string_view path) {
  std::string s = slashes(trimSpace(path));
  // A blank path usually comes from an unset variable; reading it as "the
  // whole page" would delete everything the user meant to keep.
  if (s.empty())
    throw Error(fmt::format("path {} is blank; pass \"/\" (or no path at all) to delete all content", quote(path)));
  if (s == "/") return "/";
  s = cleanSlashPath(withoutLeadingSlashes(s));
  if (s == ".") return "/";
  if (escapesRoot(s)) throw Error(fmt::format("path {} escapes the page root", quote(s)));
  return s;
}

std::vector<std::string> normalizeDeletePaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return {"/"};
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& p : paths) {
    std::string c = cleanPageDeletePath(p);
    if (seen.insert(c).second) out.push_back(std::move(c));
  }
  return out;
}

std::string cleanPageListPath(std::string_view path) {
  std::string s = slashes(trimSpace(path));
  if (s.empty() || s == "/") return "";
  s = cleanSlashPath(withoutLeadingSlashes(s));
  return s == "." ? "" : s;
}

void runPageDelete(const Context& ctx, const std::string& target, const std::vector<std::string>& paths, bool force) {
  auto st = loadPageState(ctx, target);
  requirePageConfigured(*st);
  auto cc = loadConfigAndClient(ctx);
  std::vector<std::string> list = normalizeDeletePaths(paths);
  const bool everything = list.size() == 1 && list.front() == "/";
  auto& out = *ctx.out;
  if (!force) {
    if (everything) {
      out << fmt::format("This will delete all content from page {} (id={}).\n", quote(st->PageName), st->PageID);
    } else {
      out << fmt::format("This will delete {} path(s) from page {} (id={}):\n", list.size(), quote(st->PageName),
                         st->PageID);
      for (const auto& p : list) out << "  " << p << '\n';
    }
    out.flush();
    if (!term::AskYesNo(ctx, "Continue? [y/N] ", term::YesAnswers::ExactY)) {
      out << "Aborted.\n";
      return;
    }
  }
  withContext("delete page files", [&] { api::DeletePageFiles(cc.client, st->CompanyID, st->PageID, list); });
  if (everything)
    out << fmt::format("{} Deleted all content from page {}.\n", term::okLabel(), quote(st->PageName));
  else
    out << fmt::format("{} Deleted {} path(s) from page {}.\n", term::okLabel(), list.size(), quote(st->PageName));
}

std::unique_ptr<cli::Command> NewPageListCmd() {
  auto cmd = std::make_unique<cli::Command>("list", "List Pages sites across all visible companies");
  cmd->args = cli::ArgsRule::none();
  struct Options {
    long long company = 0;
    bool asJSON = false;
  };
  auto o = std::make_shared<Options>();
  cmd->idFlag("company", "", &o->company, "Only list pages for this company ID", cli::Command::IdCheck::ByCommand);
  cmd->boolFlag("json", "", &o->asJSON, "Output as JSON");
  cmd->run = [o](cli::Invocation& inv) {
    if (o->company < 0) throw Error("company ID must be a positive integer");
    auto cc = loadConfigAndClient(inv.ctx);
    auto pages = listPagesAcrossCompanies(inv.ctx, cc.client, o->company);
    if (o->asJSON) {
      json::Array list;
      for (const auto& cp : pages) list.push_back(pageRecordJSON(cp.Company.ID, cp.Page));
      *inv.ctx.out << json::pretty(json::Value(std::move(list))) << '\n';
      return;
    }
    std::vector<term::TableRow> rows;
    for (const auto& cp : pages)
      rows.push_back({cyanCell(std::to_string(cp.Page.ID)),
                      companyLabel(cp.Company.ID, cp.Company.Name, cp.Company.Email), pageDisplayName(cp.Page),
                      formatDomains(pageDomains(cp.Page)), usedText(cp.Page)});
    term::renderTable(*inv.ctx.out, term::boldHeader({"ID", "COMPANY", "NAME", "DOMAINS", "USED"}), rows);
  };
  return cmd;
}

std::unique_ptr<cli::Command> NewPageInfoCmd() {
  auto cmd = std::make_unique<cli::Command>("info", "Print page details");
  cmd->args = cli::ArgsRule::none();
  auto opts = std::make_shared<pageLookupOpts>();
  addLookupFlags(*cmd, *opts);
  cmd->boolFlag("json", "", &opts->json, "Output as JSON");
  addTargetFlag(*cmd, &opts->target);
  cmd->run = [opts](cli::Invocation& inv) {
    companyPage cp = lookUp(inv.ctx, *opts);
    if (opts->json)
      printInfoJSON(*inv.ctx.out, cp);
    else
      printInfo(*inv.ctx.out, cp);
  };
  return cmd;
}

std::unique_ptr<cli::Command> NewPageFilesCmd() {
  auto cmd = std::make_unique<cli::Command>("files [path]", "List files on a Talvo Pages site");
  cmd->args = cli::ArgsRule::atMost(1);
  auto opts = std::make_shared<pageLookupOpts>();
  addLookupFlags(*cmd, *opts);
  cmd->boolFlag("json", "", &opts->json, "Output as JSON");
  addTargetFlag(*cmd, &opts->target);
  cmd->run = [opts](cli::Invocation& inv) {
    std::string dir = inv.args.empty() ? "" : cleanPageListPath(inv.args[0]);
    if (escapesRoot(dir)) throw Error(fmt::format("path {} escapes the page root", quote(dir)));
    requireNonNegativeIDs(opts->pageID, opts->companyID);
    auto cc = loadConfigAndClient(inv.ctx);
    companyPage cp = resolvePage(inv.ctx, cc.client, opts->target, opts->companyID, opts->pageID);
    api::PageFileList list = api::ListPageFiles(cc.client, cp.Company.ID, cp.Page.ID, dir, false);
    std::stable_sort(list.Entries.begin(), list.Entries.end(), [](const auto& a, const auto& b) {
      if (a.Type != b.Type) return a.Type < b.Type;
      return a.Name < b.Name;
    });
    if (opts->json) {
      json::Array entries;
      for (const auto& e : list.Entries) entries.push_back(fileEntryJSON(e));
      *inv.ctx.out << json::pretty(json::Value(std::move(entries))) << '\n';
      return;
    }
    std::vector<term::TableRow> rows;
    for (const auto& e : list.Entries)
      rows.push_back({cyanCell(e.Name), e.Type, formatByteCount(e.Size), e.ModifiedAt, e.Path});
    term::renderTable(*inv.ctx.out, term::boldHeader({"NAME", "TYPE", "SIZE", "MODIFIED", "PATH"}), rows);
  };
  return cmd;
}

std::unique_ptr<cli::Command> NewPageDeleteCmd() {
  auto cmd = std::make_unique<cli::Command>("delete [path...]", "Delete content from a Talvo Pages site");
  struct Opts {
    std::vector<std::string> paths;
    bool force = false;
    std::string target;
  };
  auto opts = std::make_shared<Opts>();
  cmd->stringListFlag("path", "", &opts->paths, "Path to delete (repeatable); omit to delete all content");
  cmd->boolFlag("force", "", &opts->force, "Skip confirmation prompt");
  addTargetFlag(*cmd, &opts->target);
  cmd->run = [opts](cli::Invocation& inv) {
    std::vector<std::string> paths = opts->paths;
    paths.insert(paths.end(), inv.args.begin(), inv.args.end());
    runPageDelete(inv.ctx, opts->target, paths, opts->force);
  };
  return cmd;
}

}  // namespace dz::commands::pages
