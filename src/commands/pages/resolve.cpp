#include "commands/pages/resolve.hpp"

#include <fmt/format.h>

#include <functional>
#include <set>

#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/fanout.hpp"
#include "term/errors.hpp"

namespace dz::commands::pages {

namespace {

// At most `n` bytes of `s`, never ending inside a UTF-8 sequence, so a
// shortened name is still valid text.
std::string cutBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

}  // namespace

std::shared_ptr<state::State> loadPageState(const Context& ctx, const std::string& target) {
  auto st = loadTarget(ctx, target);
  ensureStateService(*st, "page");
  return st;
}

void requirePageConfigured(state::State& st) {
  ensureStateService(st, "page");
  std::vector<std::string> missing;
  if (st.CompanyID == 0) missing.emplace_back("company_id");
  if (st.PageID == 0) missing.emplace_back("page_id");
  if (!missing.empty())
    throw NewPrettyError("Page not configured", "missing", join(missing, ", "), "run", "dorezuze pages init");
}

companyPage findPageInCompanies(const Context& ctx, const api::Client& client, int64_t companyID, int64_t pageID) {
  if (companyID != 0) return {api::Company{companyID, "", ""}, api::GetPage(client, companyID, pageID)};
  auto companies = listCompaniesWithIDs(ctx, client);
  std::function<api::Page(const api::Company&)> fetch = [&](const api::Company& c) {
    return api::GetPage(client, c.ID, pageID);
  };
  std::exception_ptr failure;
  auto found = findAcross<api::Page>(companies, fetch, failure);
  if (found) return {found->first, std::move(found->second)};
  if (failure) std::rethrow_exception(failure);
  throw Error(fmt::format("page {} was not found in any visible company", pageID));
}

companyPage resolvePage(const Context& ctx, const api::Client& client, const std::string& target, int64_t companyID,
                        int64_t pageID) {
  auto st = loadPageState(ctx, target);
  if (pageID == 0) {
    requirePageConfigured(*st);
    pageID = st->PageID;
    if (companyID == 0) companyID = st->CompanyID;
  } else if (companyID == 0 && pageID == st->PageID && st->CompanyID != 0) {
    companyID = st->CompanyID;
  }
  if (companyID != 0) return {api::Company{companyID, "", ""}, api::GetPage(client, companyID, pageID)};
  return findPageInCompanies(ctx, client, 0, pageID);
}

std::vector<companyPage> listPagesAcrossCompanies(const Context& ctx, const api::Client& client, int64_t companyID) {
  std::vector<companyPage> out;
  if (companyID != 0) {
    for (auto& p : api::ListPages(client, companyID)) out.push_back({api::Company{companyID, "", ""}, std::move(p)});
    return out;
  }
  auto companies = listCompaniesWithIDs(ctx, client);
  std::function<std::vector<api::Page>(const api::Company&)> fetch = [&](const api::Company& c) {
    return api::ListPages(client, c.ID);
  };
  for (auto& [company, page] : listAcross<api::Page>(
           companies, fetch, [](const api::Page& p) { return p.ID; }, warnLeftOutCompany(*ctx.err, "pages")))
    out.push_back({company, std::move(page)});
  return out;
}

void validatePageName(std::string_view name) {
  std::string t = trimSpace(name);
  if (t.empty() || t.size() > 255) throw Error("page name must be 1-255 characters");
}

std::string defaultPageNameForTarget(std::string_view dirName, std::string_view targetName) {
  std::string dir = trimSpace(dirName);
  if (dir.empty() || dir == "." || dir == "\\") dir = "page";
  std::string target = trimSpace(targetName);
  if (target.empty() || target == state::kDefaultTarget) return cutBytes(dir, 255);
  std::string suffix = "-" + target;
  if (suffix.size() > 254) return cutBytes(target, 254);
  if (dir.size() + suffix.size() <= 255) return dir + suffix;
  return trimSpace(cutBytes(dir, 255 - suffix.size())) + suffix;
}

std::string pageDisplayName(const api::Page& page) {
  if (!page.Name.empty()) return page.Name;
  if (!page.Slug.empty()) return page.Slug;
  return fmt::format("page-{}", page.ID);
}

std::vector<std::string> pageDomains(const api::Page& page) {
  std::vector<std::string> source;
  if (!page.AllDomains.empty()) {
    source = page.AllDomains;
  } else {
    if (!page.Domain.empty()) source.push_back(page.Domain);
    source.insert(source.end(), page.Domains.begin(), page.Domains.end());
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& d : source)
    if (!d.empty() && seen.insert(d).second) out.push_back(std::move(d));
  return out;
}

void requireNonNegativeIDs(int64_t pageID, int64_t companyID) {
  if (pageID < 0 || companyID < 0) throw Error("page and company IDs must be positive integers");
}

}  // namespace dz::commands::pages
