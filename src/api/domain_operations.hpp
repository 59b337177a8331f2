#pragma once
// Domain operations: listing, one operation, and resuming a paid
// registration. One request per call, never retried.
#include <cstdint>
#include <string>

#include "api/client.hpp"
#include "api/records_domains.hpp"

namespace dz::api {

// Missing or null items give an empty list.
DomainOperationPage ListDomainOperations(const Client& client, int64_t companyID,
                                         const DomainOperationListOptions& opts);
DomainOperation GetDomainOperation(const Client& client, int64_t companyID, const std::string& operationID);
DomainOperation ResumeDomainOperation(const Client& client, int64_t companyID, const std::string& operationID);

}  // namespace dz::api
