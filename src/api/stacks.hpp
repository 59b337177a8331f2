#pragma once
// Stack endpoints. Errors are the client's own, passed on unchanged.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/cancel.hpp"

namespace dz::api {

// Non-sleepy first, then by memory, CPUs and name.
std::vector<VMProfile> ListStackProfiles(const Client& client, int64_t companyID);
Stack CreateStack(const Client& client, int64_t companyID, const std::string& name, int64_t profileID);
Stack GetStack(const Client& client, int64_t companyID, int64_t stackID);
std::vector<Stack> ListStacks(const Client& client, int64_t companyID);
void UpdateStackProfile(const Client& client, int64_t companyID, int64_t stackID, int64_t profileID);
void UpdateCompose(const Client& client, int64_t companyID, int64_t stackID, std::string_view compose, bool up);
void UpdateStackEnv(const Client& client, int64_t companyID, int64_t stackID, std::string_view env);
// action: "start", "stop", "restart", "up" or "down". A 504 is tried
// again, up to 3 attempts, with a notice and a pause before each repeat.
StackActionResponse StackAction(const Client& client, int64_t companyID, int64_t stackID, std::string_view action);
std::vector<std::string> ListStackSSHKeys(const Client& client, int64_t companyID, int64_t stackID);
void AddStackSSHKey(const Client& client, int64_t companyID, int64_t stackID, const std::string& key);
std::vector<std::string> ListStackRegistries(const Client& client, int64_t companyID, int64_t stackID);
void AddStackRegistry(const Client& client, int64_t companyID, int64_t stackID, const std::string& registry,
                      const std::string& username, const std::string& password);
void DeleteStackRegistry(const Client& client, int64_t companyID, int64_t stackID, std::string_view registry);
// `since` is sent when not empty, `tail` when above 0.
std::unique_ptr<http::ResponseStream> StreamStackLogs(const Client& client, const CancelToken& cancel,
                                                      int64_t companyID, int64_t stackID, const std::string& since,
                                                      int tail);
// Fails when the platform answers with the other state.
void SetStackMaintenance(const Client& client, int64_t companyID, int64_t stackID, bool enabled);

}  // namespace dz::api
