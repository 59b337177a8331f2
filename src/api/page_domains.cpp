/*
 * Checks, assigns and saves the custom domains of a page, each function sending one small JSON
 * body under that page's path. The check and the assignment decode the answer into a record, while
 * the save asks for none.
 */
#include "api/page_domains.hpp"

#include <fmt/format.h>

namespace dz::api {

DomainCheck CheckPageDomain(const Client& client, int64_t companyID, int64_t pageID, const std::string& domain) {
  json::Value body = json::Object{{"domain", domain}};
  DomainCheck out;
  client.postJSON(fmt::format("/api-n/{}/pages/{}/proxy/domain-check", companyID, pageID), &body, &out);
  return out;
}

DomainAssignment AssignPageDomain(const Client& client, int64_t companyID, int64_t pageID, const std::string& domain,
                                  bool createDNS) {
  json::Value body = json::Object{{"domain", domain}, {"create_dns", createDNS}};
  DomainAssignment out;
  client.postJSON(fmt::format("/api-n/{}/pages/{}/proxy/domain-assign", companyID, pageID), &body, &out);
  return out;
}

void UpdatePageDomains(const Client& client, int64_t companyID, const Page& page,
                       const std::vector<std::string>& domains) {
  // Only these two keys: a page has no other proxy settings to send back.
  json::Value body =
      json::Object{{"domains", json::Value::strings(domains)}, {"redirect_to_first", page.RedirectToFirst}};
  // The ID and the redirect flag come from `page`, but its own Domains are not read: the list sent
  // is `domains`.
  client.putJSON(fmt::format("/api-n/{}/pages/{}/proxy", companyID, page.ID), {}, &body);
}

}  // namespace dz::api
