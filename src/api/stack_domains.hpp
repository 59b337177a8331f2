#pragma once
// Stack domain and proxy endpoints. Errors are the client's own, passed on
// unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"

namespace dz::api {

DomainCheck CheckStackDomain(const Client& client, int64_t companyID, int64_t stackID, const std::string& domain);
DomainAssignment AssignStackDomain(const Client& client, int64_t companyID, int64_t stackID, const std::string& domain,
                                   bool createDNS);
// Sends the stack's proxy settings as they are in the record.
void UpdateStackProxy(const Client& client, int64_t companyID, const Stack& stack);
// UpdateStackProxy with the domain list replaced.
void UpdateStackDomains(const Client& client, int64_t companyID, const Stack& stack,
                        const std::vector<std::string>& domains);

// The stack's HTTP-to-HTTPS redirect setting; true when the record has none.
bool StackHTTPSRedirect(const Stack& stack);

}  // namespace dz::api
