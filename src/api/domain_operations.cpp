#include "api/domain_operations.hpp"

#include <fmt/format.h>

#include "api/domains.hpp"

namespace dz::api {

DomainOperationPage ListDomainOperations(const Client& client, int64_t companyID,
                                         const DomainOperationListOptions& opts) {
  http::Query query;
  if (!opts.Domain.empty()) query["domain"] = opts.Domain;
  if (!opts.Type.empty()) query["type"] = opts.Type;
  if (!opts.Status.empty()) query["status"] = opts.Status;
  if (opts.Limit != 0) query["limit"] = std::to_string(opts.Limit);
  query["offset"] = std::to_string(opts.Offset);
  std::string path = fmt::format("/api-n/{}/domains/operations", companyID);
  std::string body = client.doWithHeaders("GET", path, query, {}, {}, "");
  DomainOperationPage out;
  withContext("decode " + path + " response", [&] { json::decode(body, out); });
  return out;
}

DomainOperation GetDomainOperation(const Client& client, int64_t companyID, const std::string& operationID) {
  DomainOperation out;
  client.getJSON(fmt::format("/api-n/{}/domains/operations/{}", companyID, domainPathSegment(operationID)), &out);
  return out;
}

DomainOperation ResumeDomainOperation(const Client& client, int64_t companyID, const std::string& operationID) {
  json::Value body = json::Object{{"operation_id", operationID}};
  DomainOperation out;
  onceOnFreshConnection(client).postJSON(fmt::format("/api-n/{}/domains/operations/resume", companyID), &body, &out);
  return out;
}

}  // namespace dz::api
