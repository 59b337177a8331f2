#pragma once
// How the page commands find their page (the bound target, or a page ID
// looked up in one company or in all of them), and how a page is named
// and shown.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/pages.hpp"
#include "base/context.hpp"
#include "state/state.hpp"

namespace dz::commands::pages {

// A page with its company; a company known only by ID has no name or email.
struct companyPage {
  api::Company Company;
  api::Page Page;
};

// The target's record, checked to be usable for pages.
std::shared_ptr<state::State> loadPageState(const Context& ctx, const std::string& target);
// PrettyError "Page not configured" when company or page is missing.
void requirePageConfigured(state::State& st);

// With a company: that company's page. Without: every visible company at
// once; 404s are ignored, and the first other failure is reported when no
// company has the page.
companyPage findPageInCompanies(const Context& ctx, const api::Client& client, int64_t companyID, int64_t pageID);
// The page a command works on: the target's page, or `pageID` (in
// `companyID`, the target's company when it is the target's page, or any).
companyPage resolvePage(const Context& ctx, const api::Client& client, const std::string& target, int64_t companyID,
                        int64_t pageID);
// Every page of one company, or of all visible companies (companies that
// fail are left out unless none answered), by company then page ID.
std::vector<companyPage> listPagesAcrossCompanies(const Context& ctx, const api::Client& client, int64_t companyID);

// "page name must be 1-255 characters" unless the trimmed name has 1 to 255 bytes.
void validatePageName(std::string_view name);
// "shop" + target "staging" -> "shop-staging"; the default target adds nothing.
std::string defaultPageNameForTarget(std::string_view dirName, std::string_view targetName);
// Name, else slug, else "page-<id>".
std::string pageDisplayName(const api::Page& page);
// Every domain the page answers to, in order, without blanks or repeats.
std::vector<std::string> pageDomains(const api::Page& page);

// Refuses negative IDs given on the command line.
void requireNonNegativeIDs(int64_t pageID, int64_t companyID);

}  // namespace dz::commands::pages
