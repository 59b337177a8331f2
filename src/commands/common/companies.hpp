#pragma once
// Which companies the token sees (cached for an hour), which company a
// command works in, and where a resource lives, asking every company at
// once when no company is given.
#include <cstdint>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "base/context.hpp"
#include "state/state.hpp"

namespace dz::commands {

struct CompanyApp {
  api::Company company;
  api::App app;
};

struct CompanyStack {
  api::Company company;
  api::Stack stack;
};

// Visible companies in platform order, without duplicates or id 0.
std::vector<api::Company> listCompaniesWithIDs(const Context& ctx, const api::Client& client);
inline std::vector<api::Company> listUsableCompanies(const Context& ctx, const api::Client& client) {
  return listCompaniesWithIDs(ctx, client);
}

// The flag's company, the only company, or the user's choice.
int64_t chooseCompanyID(const Context& ctx, const api::Client& client, int64_t flagCompanyID, bool noInput,
                        std::string_view answeringFlag);
// The flag's company, the target's, or chooseCompanyID.
int64_t chooseProjectCompanyID(const Context& ctx, const api::Client& client, const state::State* target,
                               int64_t flagCompanyID, std::string_view answeringFlag);

std::vector<CompanyApp> listAppsAcrossCompanies(const Context& ctx, const api::Client& client, int64_t companyID);
std::vector<CompanyStack> listStacksAcrossCompanies(const Context& ctx, const api::Client& client, int64_t companyID);
CompanyApp findAppInCompanies(const Context& ctx, const api::Client& client, int64_t companyID, int64_t appID);
CompanyStack findStackInCompanies(const Context& ctx, const api::Client& client, int64_t companyID, int64_t stackID);

CompanyApp selectCompanyApp(const Context& ctx, const std::vector<CompanyApp>& entries);
std::string appDisplayName(const api::App& app);

}  // namespace dz::commands
