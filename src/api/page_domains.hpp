#pragma once
// Domains and the proxy setting of a page.
#include <cstdint>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/pages.hpp"

namespace dz::api {

DomainCheck CheckPageDomain(const Client& client, int64_t companyID, int64_t pageID, const std::string& domain);
DomainAssignment AssignPageDomain(const Client& client, int64_t companyID, int64_t pageID, const std::string& domain,
                                  bool createDNS);
// Saves `domains` in this order with the page's RedirectToFirst.
void UpdatePageDomains(const Client& client, int64_t companyID, const Page& page,
                       const std::vector<std::string>& domains);

}  // namespace dz::api
