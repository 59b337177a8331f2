#include <fmt/format.h>

#include "api/client.hpp"

namespace dz::api {

std::vector<App> Client::ListApps(int64_t companyID) const {
  std::vector<App> out;
  getJSON(fmt::format("/api-n/{}/apps", companyID), &out);
  return out;
}

App Client::GetApp(int64_t companyID, int64_t appID) const {
  App out;
  getJSON(fmt::format("/api-n/{}/apps/{}", companyID, appID), &out);
  return out;
}

AppActiveTech Client::GetAppActiveTech(int64_t companyID, int64_t appID) const {
  AppActiveTech out;
  getJSON(fmt::format("/api-n/{}/apps/{}/active-tech", companyID, appID), &out);
  return out;
}

std::vector<std::string> Client::ListAppSSHKeys(int64_t companyID, int64_t appID) const {
  std::vector<std::string> out;
  getJSON(fmt::format("/api-n/{}/apps/{}/ssh-keys", companyID, appID), &out);
  return out;
}

void Client::SetAppSSHKeys(int64_t companyID, int64_t appID, const std::vector<std::string>& keys) const {
  json::Value body = json::Object{{"keys", json::Value::strings(keys)}};
  putJSON(fmt::format("/api-n/{}/apps/{}/ssh-keys", companyID, appID), {}, &body);
}

}  // namespace dz::api
