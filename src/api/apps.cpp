#include "api/apps.hpp"

#include <fmt/format.h>

namespace dz::api {

std::vector<App> ListApps(const Client& client, int64_t companyID) {
  std::vector<App> out;
  client.getJSON(fmt::format("/api-n/{}/apps", companyID), &out);
  return out;
}

App GetApp(const Client& client, int64_t companyID, int64_t appID) {
  App out;
  client.getJSON(fmt::format("/api-n/{}/apps/{}", companyID, appID), &out);
  return out;
}

AppActiveTech GetAppActiveTech(const Client& client, int64_t companyID, int64_t appID) {
  AppActiveTech out;
  client.getJSON(fmt::format("/api-n/{}/apps/{}/active-tech", companyID, appID), &out);
  return out;
}

std::vector<std::string> ListAppSSHKeys(const Client& client, int64_t companyID, int64_t appID) {
  std::vector<std::string> out;
  client.getJSON(fmt::format("/api-n/{}/apps/{}/ssh-keys", companyID, appID), &out);
  return out;
}

void SetAppSSHKeys(const Client& client, int64_t companyID, int64_t appID, const std::vector<std::string>& keys) {
  json::Value body = json::Object{{"keys", json::Value::strings(keys)}};
  client.putJSON(fmt::format("/api-n/{}/apps/{}/ssh-keys", companyID, appID), {}, &body);
}

}  // namespace dz::api
