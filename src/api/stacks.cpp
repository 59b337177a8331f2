#include <fmt/format.h>

#include <algorithm>

#include "api/client.hpp"

namespace dz::api {

std::vector<VMProfile> Client::ListStackProfiles(int64_t companyID) const {
  std::vector<VMProfile> out;
  getJSON(fmt::format("/api-n/{}/stacks-profiles", companyID), &out);
  std::stable_sort(out.begin(), out.end(), [](const VMProfile& a, const VMProfile& b) {
    if (a.Sleepy != b.Sleepy) return !a.Sleepy;
    if (a.Resources.MemoryMB != b.Resources.MemoryMB) return a.Resources.MemoryMB < b.Resources.MemoryMB;
    if (a.Resources.VCPU != b.Resources.VCPU) return a.Resources.VCPU < b.Resources.VCPU;
    return a.Name < b.Name;
  });
  return out;
}

Stack Client::CreateStack(int64_t companyID, const std::string& name, int64_t profileID) const {
  json::Value body = toJSON(StackCreate{name, profileID});
  Stack out;
  postJSON(fmt::format("/api-n/{}/stacks", companyID), &body, &out);
  return out;
}

Stack Client::GetStack(int64_t companyID, int64_t stackID) const {
  Stack out;
  getJSON(fmt::format("/api-n/{}/stacks/{}", companyID, stackID), &out);
  return out;
}

std::vector<Stack> Client::ListStacks(int64_t companyID) const {
  std::vector<Stack> out;
  getJSON(fmt::format("/api-n/{}/stacks", companyID), &out);
  return out;
}

void Client::UpdateStackProfile(int64_t companyID, int64_t stackID, int64_t profileID) const {
  json::Value body = json::Object{{"profile_id", profileID}};
  putJSON(fmt::format("/api-n/{}/stacks/{}/config", companyID, stackID), {}, &body);
}

void Client::UpdateCompose(int64_t companyID, int64_t stackID, std::string_view compose, bool up) const {
  putText(fmt::format("/api-n/{}/stacks/{}/compose", companyID, stackID), {{"call_up", up ? "true" : "false"}},
          compose);
}

void Client::UpdateStackEnv(int64_t companyID, int64_t stackID, std::string_view env) const {
  putText(fmt::format("/api-n/{}/stacks/{}/env", companyID, stackID), {}, env);
}

StackActionResponse Client::StackAction(int64_t companyID, int64_t stackID, std::string_view action) const {
  // The platform's gateway gives up on slow compose runs before the stack
  // machine does; asking again usually finds the action done or finishing.
  constexpr int kAttempts = 3;
  const std::string path = fmt::format("/api-n/{}/stacks-actions/{}/{}", companyID, stackID, action);
  const ClientOptions& opts = options();
  for (int attempt = 1;; ++attempt) {
    try {
      StackActionResponse out;
      putJSON(path, {}, nullptr, &out);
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

std::vector<std::string> Client::ListStackSSHKeys(int64_t companyID, int64_t stackID) const {
  std::vector<std::string> out;
  getJSON(fmt::format("/api-n/{}/stacks/{}/ssh-keys", companyID, stackID), &out);
  return out;
}

void Client::AddStackSSHKey(int64_t companyID, int64_t stackID, const std::string& key) const {
  json::Value body = toJSON(SSHKeyBody{key});
  postJSON(fmt::format("/api-n/{}/stacks/{}/ssh-keys", companyID, stackID), &body);
}

std::vector<std::string> Client::ListStackRegistries(int64_t companyID, int64_t stackID) const {
  std::vector<std::string> out;
  getJSON(fmt::format("/api-n/{}/stacks/{}/registries", companyID, stackID), &out);
  return out;
}

void Client::AddStackRegistry(int64_t companyID, int64_t stackID, const std::string& registry,
                              const std::string& username, const std::string& password) const {
  json::Value body = toJSON(RegistryBody{registry, username, password});
  postJSON(fmt::format("/api-n/{}/stacks/{}/registries", companyID, stackID), &body);
}

void Client::DeleteStackRegistry(int64_t companyID, int64_t stackID, std::string_view registry) const {
  deleteJSON(fmt::format("/api-n/{}/stacks/{}/registries/{}", companyID, stackID, registry));
}

std::unique_ptr<ResponseStream> Client::StreamStackLogs(const CancelToken& cancel, int64_t companyID,
                                                        int64_t stackID, const std::string& since, int tail) const {
  Query q;
  if (!since.empty()) q["since"] = since;
  if (tail > 0) q["tail"] = std::to_string(tail);
  return streamGet(cancel, fmt::format("/api-n/{}/stacks/{}/logs/stream", companyID, stackID), q);
}

void Client::SetStackMaintenance(int64_t companyID, int64_t stackID, bool enabled) const {
  json::Value body = json::Object{{"enabled", enabled}};
  StackMaintenance out;
  postJSON(fmt::format("/api-n/{}/stacks/{}/maintenance", companyID, stackID), &body, &out);
  if (out.Enabled != enabled) throw Error(fmt::format("unexpected maintenance state: enabled={}", out.Enabled));
}

}  // namespace dz::api
