#include "api/domains.hpp"

#include <fmt/format.h>

namespace dz::api {

namespace {

bool keptInSegment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Client onceOnFreshConnection(const Client& client) { return client.withFreshConnections(); }

std::string domainPathSegment(std::string_view id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (unsigned char c : id) {
    if (keptInSegment(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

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

DomainOperation QuoteDomainRegistration(const Client& client, int64_t companyID,
                                        const DomainRegistrationRequest& req) {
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
