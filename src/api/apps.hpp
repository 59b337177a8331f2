#pragma once
// App endpoints. Errors are the client's own, passed on unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"

namespace dz::api {

std::vector<App> ListApps(const Client& client, int64_t companyID);
App GetApp(const Client& client, int64_t companyID, int64_t appID);
AppActiveTech GetAppActiveTech(const Client& client, int64_t companyID, int64_t appID);
std::vector<std::string> ListAppSSHKeys(const Client& client, int64_t companyID, int64_t appID);
// Replaces the whole list.
void SetAppSSHKeys(const Client& client, int64_t companyID, int64_t appID, const std::vector<std::string>& keys);

}  // namespace dz::api
