#include "api/stacks.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace dz::api {

std::vector<VMProfile> ListStackProfiles(const Client& client, int64_t companyID) {
  std::vector<VMProfile> out;
  client.getJSON(fmt::format("/api-n/{}/stacks-profiles", companyID), &out);
  std::stable_sort(out.begin(), out.end(), [](const VMProfile& a, const VMProfile& b) {
    if (a.Sleepy != b.Sleepy) return !a.Sleepy;
    if (a.Resources.MemoryMB != b.Resources.MemoryMB) return a.Resources.MemoryMB < b.Resources.MemoryMB;
    if (a.Resources.VCPU != b.Resources.VCPU) return a.Resources.VCPU < b.Resources.VCPU;
    return a.Name < b.Name;
  });
  return out;
}

Stack CreateStack(const Client& client, int64_t companyID, const std::string& name, int64_t profileID) {
  json::Value body = toJSON(StackCreate{name, profileID});
  Stack out;
  client.postJSON(fmt::format("/api-n/{}/stacks", companyID), &body, &out);
  return out;
}

Stack GetStack(const Client& client, int64_t companyID, int64_t stackID) {
  Stack out;
  client.getJSON(fmt::format("/api-n/{}/stacks/{}", companyID, stackID), &out);
  return out;
}

std::vector<Stack> ListStacks(const Client& client, int64_t companyID) {
  std::vector<Stack> out;
  client.getJSON(fmt::format("/api-n/{}/stacks", companyID), &out);
  return out;
}

void UpdateStackProfile(const Client& client, int64_t companyID, int64_t stackID, int64_t profileID) {
  json::Value body = json::Object{{"profile_id", profileID}};
  client.putJSON(fmt::format("/api-n/{}/stacks/{}/config", companyID, stackID), {}, &body);
}

void UpdateCompose(const Client& client, int64_t companyID, int64_t stackID, std::string_view compose, bool up) {
  client.putText(fmt::format("/api-n/{}/stacks/{}/compose", companyID, stackID), {{"call_up", up ? "true" : "false"}},
                 compose);
}

void UpdateStackEnv(const Client& client, int64_t companyID, int64_t stackID, std::string_view env) {
  client.putText(fmt::format("/api-n/{}/stacks/{}/env", companyID, stackID), {}, env);
}

StackActionResponse StackAction(const Client& client, int64_t companyID, int64_t stackID, std::string_view action) {
  // The platform's gateway gives up on slow compose runs before the stack
  // machine does; asking again usually finds the action done or finishing.
  constexpr int kAttempts = 3;
  const std::string path = fmt::format("/api-n/{}/stacks-actions/{}/{}", companyID, stackID, action);
  const ClientOptions& opts = client.options();
  for (int attempt = 1;; ++attempt) {
    try {
      StackActionResponse out;
      client.putJSON(path, {}, nullptr, &out);
      return out;
    } catch (const APIError& e) {
      if (e.status() != 504 || attempt >= kAttempts) throw;
    }
    if (opts.notices)
      *opts.notices << fmt::format("    [retry] Backend timed out, retrying (attempt {}/{})...\n", attempt + 1,
                                   kAttempts)
                    << std::flush;
    opts.sleep(opts.retryPause);
  }
}

std::vector<std::string> ListStackSSHKeys(const Client& client, int64_t companyID, int64_t stackID) {
  std::vector<std::string> out;
  client.getJSON(fmt::format("/api-n/{}/stacks/{}/ssh-keys", companyID, stackID), &out);
  return out;
}

void AddStackSSHKey(const Client& client, int64_t companyID, int64_t stackID, const std::string& key) {
  json::Value body = toJSON(SSHKeyBody{key});
  client.postJSON(fmt::format("/api-n/{}/stacks/{}/ssh-keys", companyID, stackID), &body);
}

std::vector<std::string> ListStackRegistries(const Client& client, int64_t companyID, int64_t stackID) {
  std::vector<std::string> out;
  client.getJSON(fmt::format("/api-n/{}/stacks/{}/registries", companyID, stackID), &out);
  return out;
}

void AddStackRegistry(const Client& client, int64_t companyID, int64_t stackID, const std::string& registry,
                      const std::string& username, const std::string& password) {
  json::Value body = toJSON(RegistryBody{registry, username, password});
  client.postJSON(fmt::format("/api-n/{}/stacks/{}/registries", companyID, stackID), &body);
}

void DeleteStackRegistry(const Client& client, int64_t companyID, int64_t stackID, std::string_view registry) {
  client.deleteJSON(fmt::format("/api-n/{}/stacks/{}/registries/{}", companyID, stackID, registry));
}

std::unique_ptr<http::ResponseStream> StreamStackLogs(const Client& client, const CancelToken& cancel,
                                                      int64_t companyID, int64_t stackID, const std::string& since,
                                                      int tail) {
  http::Query q;
  if (!since.empty()) q["since"] = since;
  if (tail > 0) q["tail"] = std::to_string(tail);
  return client.streamGet(cancel, fmt::format("/api-n/{}/stacks/{}/logs/stream", companyID, stackID), q);
}

void SetStackMaintenance(const Client& client, int64_t companyID, int64_t stackID, bool enabled) {
  json::Value body = json::Object{{"enabled", enabled}};
  StackMaintenance out;
  client.postJSON(fmt::format("/api-n/{}/stacks/{}/maintenance", companyID, stackID), &body, &out);
  if (out.Enabled != enabled) throw Error(fmt::format("unexpected maintenance state: enabled={}", out.Enabled));
}

}  // namespace dz::api
