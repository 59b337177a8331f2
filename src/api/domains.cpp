#include "api/domains.hpp"

#include <fmt/format.h>

namespace dz::api {

Client onceOnFreshConnection(const Client& client) { return client.withFreshConnections(); }

std::string domainPathSegment(std::string_view id) { return http::pathSegment(id, "$&+:=@"); }

std::vector<DomainResource> ListDomains(const Client& client, int64_t companyID) {
  std::vector<DomainResource> out;
  client.getJSON(fmt::format("/api-n/{}/domains", companyID), &out);
  return out;
}

RegisteredDomain GetRegisteredDomain(const Client& client, int64_t companyID, const std::string& domainID) {
  RegisteredDomain out;
  client.getJSON(fmt::format("/api-n/{}/domains/registered/{}", companyID, domainPathSegment(domainID)), &out);
  return out;
}

DomainAvailability CheckDomain(const Client& client, int64_t companyID, const std::string& domain) {
  json::Value body = json::Object{{"domain", domain}};
  DomainAvailability out;
  client.postJSON(fmt::format("/api-n/{}/domains/check", companyID), &body, &out);
  return out;
}

DomainOperation QuoteDomainRegistration(const Client& client, int64_t companyID, const DomainRegistrationRequest& req) {
  // A quote must never carry an earlier quote's ID or a payment confirmation.
  DomainRegistrationRequest bare{req.Domain, req.Period, req.DomainAddressID, "", std::nullopt};
  json::Value body = toJSON(bare);
  DomainOperation out;
  client.postJSON(fmt::format("/api-n/{}/domains/registration-quote", companyID), &body, &out);
  return out;
}

DomainOperation RegisterDomain(const Client& client, int64_t companyID, const DomainRegistrationRequest& req) {
  if (req.QuoteID.empty() || !req.ConfirmedCredits)
    throw Error("registration requires a quote ID and explicit payment confirmation");
  json::Value body = toJSON(req);
  DomainOperation out;
  onceOnFreshConnection(client).postJSON(fmt::format("/api-n/{}/domains/register", companyID), &body, &out);
  return out;
}

std::vector<DomainContact> ListDomainContacts(const Client& client, int64_t companyID) {
  std::vector<DomainContact> out;
  client.getJSON(fmt::format("/api-n/{}/domain-addresses", companyID), &out);
  return out;
}

DomainContact GetDomainContact(const Client& client, int64_t companyID, int64_t contactID) {
  DomainContact out;
  client.getJSON(fmt::format("/api-n/{}/domain-addresses/{}", companyID, contactID), &out);
  return out;
}

}  // namespace dz::api
