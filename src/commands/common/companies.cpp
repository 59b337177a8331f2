#include "commands/common/companies.hpp"

#include <fmt/format.h>

#include <set>

#include "api/apps.hpp"
#include "api/companies.hpp"
#include "api/stacks.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/display.hpp"
#include "commands/common/fanout.hpp"
#include "config/config.hpp"
#include "term/prompt.hpp"
#include "term/visible.hpp"

namespace dz::commands {

std::vector<api::Company> listCompaniesWithIDs(const Context& ctx, const api::Client& client) {
  try {
    config::Config cfg = config::Load(ctx.env);
    if (cfg.CompanyCacheValid()) {
      std::vector<api::Company> cached;
      for (const auto& c : cfg.Companies) cached.push_back({c.ID, c.Name, c.Email});
      return cached;
    }
  } catch (const std::exception&) {
    // No usable configuration: ask the platform.
  }
  std::vector<api::Company> all = withContext("list companies", [&] { return api::ListCompanies(client); });
  if (all.empty()) throw Error("no companies visible for this token");
  std::vector<api::Company> kept;
  std::set<int64_t> seen;
  for (auto& c : all)
    if (c.ID != 0 && seen.insert(c.ID).second) kept.push_back(std::move(c));
  if (kept.empty()) throw Error("no companies with a valid ID returned by /api-n/companies; pass --company <id>");
  try {
    config::Update(ctx.env, [&](config::Config& cfg) {
      if (cfg.APIToken.empty()) throw Error("not logged in");
      cfg.Companies.clear();
      for (const auto& c : kept) cfg.Companies.push_back({c.ID, c.Name, c.Email});
      cfg.CompaniesCachedAt = Timestamp::Now();
    });
  } catch (const std::exception&) {
    // The cache is an optimisation; failing to store it changes nothing.
  }
  return kept;
}

int64_t chooseCompanyID(const Context& ctx, const api::Client& client, int64_t flagCompanyID, bool noInput,
                        std::string_view answeringFlag) {
  if (flagCompanyID != 0) return flagCompanyID;
  auto companies = listCompaniesWithIDs(ctx, client);
  if (companies.size() == 1) return companies.front().ID;
  if (noInput) {
    std::vector<std::string> choices;
    for (const auto& c : companies) {
      const std::string& name = c.Name.empty() ? c.Email : c.Name;
      choices.push_back(name.empty() ? std::to_string(c.ID) : fmt::format("{} ({})", c.ID, term::visible(name)));
    }
    throw Error(fmt::format("multiple companies available — use --company-id to specify one (available: {})",
                            join(choices, ", ")));
  }
  std::vector<std::string> items;
  for (const auto& c : companies)
    items.push_back(fmt::format("{} — id={}, {}", c.Name.empty() ? "(no name)" : c.Name, c.ID, c.Email));
  return companies[term::SelectItem(ctx, "Select a company:", items, answeringFlag)].ID;
}

int64_t chooseProjectCompanyID(const Context& ctx, const api::Client& client, const state::State* target,
                               int64_t flagCompanyID, std::string_view answeringFlag) {
  if (flagCompanyID != 0) return flagCompanyID;
  if (target && target->CompanyID != 0) return target->CompanyID;
  return chooseCompanyID(ctx, client, 0, false, answeringFlag);
}

namespace {

template <class Item, class Pair, class ListOne, class IdOf>
std::vector<Pair> listResources(const Context& ctx, const api::Client& client, int64_t companyID, ListOne listOne,
                                IdOf idOf, const char* kind) {
  std::vector<Pair> out;
  if (companyID != 0) {
    api::Company only{companyID, "", ""};
    for (auto& item : listOne(companyID)) out.push_back({only, std::move(item)});
    return out;
  }
  auto companies = listUsableCompanies(ctx, client);
  std::function<std::vector<Item>(const api::Company&)> fetch = [&](const api::Company& c) { return listOne(c.ID); };
  for (auto& [company, item] : listAcross<Item>(companies, fetch, idOf, warnLeftOutCompany(*ctx.err, kind)))
    out.push_back({company, std::move(item)});
  return out;
}

template <class Item, class Pair, class GetOne>
Pair findResource(const Context& ctx, const api::Client& client, int64_t companyID, int64_t id, GetOne getOne,
                  const char* kind) {
  if (companyID != 0) return Pair{api::Company{companyID, "", ""}, getOne(companyID)};
  auto companies = listUsableCompanies(ctx, client);
  std::function<Item(const api::Company&)> fetch = [&](const api::Company& c) { return getOne(c.ID); };
  std::exception_ptr failure;
  auto found = findAcross<Item>(companies, fetch, failure);
  if (found) return Pair{found->first, std::move(found->second)};
  if (failure) std::rethrow_exception(failure);
  throw Error(fmt::format("{} {} was not found in any visible company", kind, id));
}

}  // namespace

std::vector<CompanyApp> listAppsAcrossCompanies(const Context& ctx, const api::Client& client, int64_t companyID) {
  return listResources<api::App, CompanyApp>(
      ctx, client, companyID, [&](int64_t c) { return api::ListApps(client, c); },
      [](const api::App& a) { return a.ID; }, "apps");
}

std::vector<CompanyStack> listStacksAcrossCompanies(const Context& ctx, const api::Client& client, int64_t companyID) {
  return listResources<api::Stack, CompanyStack>(
      ctx, client, companyID, [&](int64_t c) { return api::ListStacks(client, c); },
      [](const api::Stack& s) { return s.ID; }, "stacks");
}

CompanyApp findAppInCompanies(const Context& ctx, const api::Client& client, int64_t companyID, int64_t appID) {
  return findResource<api::App, CompanyApp>(
      ctx, client, companyID, appID, [&](int64_t c) { return api::GetApp(client, c, appID); }, "app");
}

CompanyStack findStackInCompanies(const Context& ctx, const api::Client& client, int64_t companyID, int64_t stackID) {
  return findResource<api::Stack, CompanyStack>(
      ctx, client, companyID, stackID, [&](int64_t c) { return api::GetStack(client, c, stackID); }, "stack");
}

std::string appDisplayName(const api::App& app) {
  if (!app.CustomName.empty()) return app.CustomName;
  if (!app.Name.empty()) return app.Name;
  return app.InternalName;
}

CompanyApp selectCompanyApp(const Context& ctx, const std::vector<CompanyApp>& entries) {
  if (entries.empty()) throw Error("no apps found");
  if (entries.size() == 1) return entries.front();
  std::vector<std::string> items;
  for (const auto& e : entries)
    items.push_back(fmt::format("{} (id={}, company={}, domains={})", appDisplayName(e.app), e.app.ID,
                                companyLabel(e.company.ID, e.company.Name, e.company.Email), e.app.ServerNames));
  return entries[term::SelectItem(ctx, "Select an app:", items, "--app-id")];
}

}  // namespace dz::commands
