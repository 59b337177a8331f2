#pragma once
// Domain endpoints of the platform: inventory, registered domains,
// availability, quotes, registration and registrant contacts. Each call
// sends one request and never retries; errors come back as the client
// throws them (APIError, TransportError, JSON decoding errors).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records_domains.hpp"

namespace dz::api {

// Percent-encodes an identifier as one path segment: unreserved characters
// and $&+:=@ stay, everything else ("/" included) becomes %XX.
std::string domainPathSegment(std::string_view id);

// A client with its own connections. curl repeats a request on its own
// when a reused connection turns out dead before an answer came, even
// after the body went out; requests that spend money or change state must
// go over a new connection so they are sent exactly once.
Client onceOnFreshConnection(const Client& client);

// A null answer gives an empty list.
std::vector<DomainResource> ListDomains(const Client& client, int64_t companyID);
RegisteredDomain GetRegisteredDomain(const Client& client, int64_t companyID, const std::string& domainID);
DomainAvailability CheckDomain(const Client& client, int64_t companyID, const std::string& domain);

// Asks for a fresh quote; sends only domain, period and contact, whatever
// else the request holds. Does not charge.
DomainOperation QuoteDomainRegistration(const Client& client, int64_t companyID, const DomainRegistrationRequest& req);

// The one call that spends money. Refuses, without contacting the
// platform, a request that lacks a quote ID or confirmed credits.
DomainOperation RegisterDomain(const Client& client, int64_t companyID, const DomainRegistrationRequest& req);

// A null answer gives an empty list.
std::vector<DomainContact> ListDomainContacts(const Client& client, int64_t companyID);
DomainContact GetDomainContact(const Client& client, int64_t companyID, int64_t contactID);

}  // namespace dz::api
