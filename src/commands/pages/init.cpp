// `pages init`: bind a target of the project directory to a page, found or
// created. Every step saves what it learned, so a failed run resumes.
#include <fmt/format.h>

#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/display.hpp"
#include "commands/pages/pages.hpp"
#include "commands/pages/resolve.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"

namespace dz::commands::pages {

namespace {

struct pageInitOpts {
  std::string Target;
  std::string Name;
  long long CompanyID = 0;
  long long PageID = 0;
  bool NoInput = false;
};

void step(const Context& ctx, std::string_view title) { *ctx.out << term::stepLabel(title) << '\n'; }

std::string ok() { return term::okLabel(); }
std::string bang() { return term::yellow("!"); }

}  // namespace

chosenPage createPage(const Context& ctx, const api::Client& client, int64_t companyID, std::string name,
                      const std::string& targetName) {
  if (name.empty()) {
    std::filesystem::path cwd = ctx.cwd.lexically_normal();
    std::string base = cwd.filename().string();
    if (base.empty()) base = cwd.parent_path().filename().string();  // "dir/" normalises to a trailing empty name
    name = defaultPageNameForTarget(base, targetName);
  }
  validatePageName(name);
  *ctx.out << fmt::format("    Creating page {}...\n", quote(name));
  api::Page page = withContext("create page", [&] { return api::CreatePage(client, companyID, name); });
  std::string created = page.Name.empty() ? name : page.Name;
  *ctx.out << fmt::format("    {} Created page id={} name={}\n", ok(), page.ID, quote(created));
  return {page.ID, created};
}

chosenPage chooseOrCreatePage(const Context& ctx, const api::Client& client, int64_t companyID, const std::string& name,
                              bool noInput, const std::string& targetName) {
  std::vector<api::Page> pages = withContext("list pages", [&] { return api::ListPages(client, companyID); });
  if (noInput) return createPage(ctx, client, companyID, name, targetName);
  if (pages.empty()) {
    *ctx.out << "    " << ok() << " No existing pages found, creating a new one\n";
    return createPage(ctx, client, companyID, name, targetName);
  }
  size_t choice = term::SelectItem(ctx, "Page setup:", {"Create a new page", "Use an existing page"});
  if (choice == 0) return createPage(ctx, client, companyID, name, targetName);
  std::vector<std::string> items;
  for (const auto& p : pages) {
    auto domains = pageDomains(p);
    items.push_back(
        fmt::format("{} (id={}, domains={})", pageDisplayName(p), p.ID, domains.empty() ? "-" : join(domains, ", ")));
  }
  const api::Page& chosen = pages[term::SelectItem(ctx, "Select a page:", items, "--page-id")];
  *ctx.out << fmt::format("    {} Selected page id={} name={}\n", ok(), chosen.ID, quote(chosen.Name));
  return {chosen.ID, chosen.Name};
}

void runPageInit(const Context& ctx, const std::string& target, const std::string& name, int64_t companyID,
                 int64_t pageID, bool noInput) {
  requireNonNegativeIDs(pageID, companyID);
  auto file = loadStateFile(ctx);
  ensureFileService(*file, "page");
  auto rec = file->Target(target);
  file->Service = "page";

  std::optional<ConfigAndClient> cc;
  try {
    cc.emplace(loadConfigAndClient(ctx));
  } catch (...) {
    auto cause = std::current_exception();
    throw Error("not logged in: " + errorMessage(cause) + "\n  Run 'dorezuze login' first", cause);
  }
  const api::Client& client = cc->client;
  auto& out = *ctx.out;

  step(ctx, "Preparing Talvo Pages deployment");

  if (pageID != 0 && pageID != rec->PageID) {
    if (rec->PageID != 0) {
      *ctx.err << fmt::format("\n{} Switching page from id={} ({}) to id={} — resetting saved page state.\n", bang(),
                              rec->PageID, quote(rec->PageName), pageID);
      rec->PageID = 0;
      rec->PageName.clear();
      rec->CompanyID = 0;
    }
    step(ctx, "Looking up page by ID");
    companyPage found = findPageInCompanies(ctx, client, companyID, pageID);
    rec->CompanyID = found.Company.ID;
    rec->PageID = found.Page.ID != 0 ? found.Page.ID : pageID;
    rec->PageName = found.Page.Name;
    rec->Save();
    out << fmt::format("    {} Found page id={} name={} in company_id={}\n", ok(), rec->PageID, quote(rec->PageName),
                       rec->CompanyID);
  }

  if (rec->PageID != 0) {
    step(ctx, "Verifying existing page");
    try {
      api::Page page = api::GetPage(client, rec->CompanyID, rec->PageID);
      rec->PageName = page.Name;
      rec->Save();
      out << fmt::format("    {} Reusing page id={} name={}\n", ok(), rec->PageID, quote(rec->PageName));
    } catch (...) {
      auto ep = std::current_exception();
      if (!api::isNotFoundAPIError(ep)) throwWrapped("get page", ep);
      *ctx.err << fmt::format("    {} Page id={} no longer exists — will create or select a new one.\n", bang(),
                              rec->PageID);
      rec->PageID = 0;
      rec->PageName.clear();
      rec->Save();
    }
  }

  step(ctx, "Selecting company");
  if (rec->CompanyID != 0) {
    out << fmt::format("    {} Reusing company_id={} from .talvostate\n", ok(), rec->CompanyID);
  } else {
    rec->CompanyID = chooseCompanyID(ctx, client, companyID, noInput, "--company-id");
    rec->Save();
    out << fmt::format("    {} Using company_id={}\n", ok(), rec->CompanyID);
  }

  step(ctx, "Ensuring page exists");
  if (rec->PageID != 0) {
    out << fmt::format("    {} Page id={} name={} is ready\n", ok(), rec->PageID, quote(rec->PageName));
  } else {
    std::string targetName = rec->TargetName().empty() ? state::kDefaultTarget : rec->TargetName();
    chosenPage chosen = chooseOrCreatePage(ctx, client, rec->CompanyID, name, noInput, targetName);
    rec->PageID = chosen.id;
    rec->PageName = chosen.name;
    rec->Save();
  }

  out << fmt::format("\n{} Ready. Run {} to upload files.\n", ok(),
                     term::bold(commandWithTarget("dorezuze pages push", target)));
}

std::unique_ptr<cli::Command> NewPageInitCmd() {
  auto cmd = std::make_unique<cli::Command>("init", "Create or link a Talvo Pages site");
  cmd->args = cli::ArgsRule::none();
  auto opts = std::make_shared<pageInitOpts>();
  cmd->stringFlag("name", "", &opts->Name, "Page name (defaults to current directory name)");
  cmd->idFlag("company-id", "", &opts->CompanyID, "Company ID to use");
  cmd->idFlag("page-id", "", &opts->PageID, "Use this existing page ID (looked up across all your companies)");
  cmd->boolFlag("no-input", "", &opts->NoInput, "Return an error instead of prompting");
  addTargetFlag(*cmd, &opts->Target);
  cmd->run = [opts](cli::Invocation& inv) {
    runPageInit(inv.ctx, opts->Target, opts->Name, opts->CompanyID, opts->PageID, opts->NoInput);
  };
  return cmd;
}

}  // namespace dz::commands::pages
