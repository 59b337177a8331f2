#pragma once
// Records of the account, company, app and stack endpoints, as the platform
// sends them, and the request bodies sent to it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace dz::api {

struct Company {
  int64_t ID = 0;
  std::string Name;
  std::string Email;
};

struct MemberInfo {
  int64_t ID = 0;
  std::string Email;
  std::string FirstName;
  std::string LastName;
};

struct APIToken {
  int64_t ID = 0;
  std::string Prefix;  // first characters of the token (16 for CLI tokens)
};

struct CLILoginToken {
  std::string Token;
  int64_t TokenID = 0;
};

// An SSH endpoint.
struct VMSSH {
  std::string Hostname;
  int Port = 0;
  std::string Username;
};

struct AppRuntime {
  int64_t ID = 0;
  std::string Image;
  bool Default = false;
};

struct AppStatus {
  bool Enabled = false;
  std::string State;
};

struct AppOwner {
  int64_t ID = 0;
  std::string Email;
};

struct AppPlan {
  int64_t ID = 0;
  std::string Name;
  int64_t RAM = 0;
  int64_t Disk = 0;
  int64_t CPUQuota = 0;
};

struct App {
  int64_t ID = 0;
  std::string Name;
  std::string InternalName;
  std::string CustomName;
  std::string ServerNames;  // all host names as one text
  AppRuntime Runtime;
  AppStatus Status;
  std::vector<VMSSH> SSHAccess;
  AppOwner Owner;
  AppPlan Plan;
};

struct AppActiveTech {
  std::string Tech;
  std::string Version;
};

struct StackService {
  std::string Service;
  std::string State;
  std::string Image;
};

struct Stack {
  bool Sleepy = false;
  int64_t ID = 0;
  std::string Name;
  std::string Owner;
  int64_t ProfileID = 0;
  std::vector<StackService> Services;
  // Proxy order; the first is where RedirectToFirst sends the others.
  std::vector<std::string> Domains;
  int64_t HSTS = 0;                // max-age in seconds, 0 = off
  std::optional<bool> Websockets;  // absent means on
  bool RedirectToFirst = false;
  std::optional<bool> HTTPToHTTPSRedirect;  // absent means on
  std::string Status;
  VMSSH SSH;
  std::string PullToken;  // empty while the stack is being provisioned
};

struct VMResources {
  int64_t MemoryMB = 0;
  double VCPU = 0;
  json::Number VCPUText;  // the same number as sent, for JSON output
};

struct VMProfile {
  bool Sleepy = false;
  int64_t ID = 0;
  std::string Name;
  VMResources Resources;
  int64_t StorageIncludedGB = 0;
};

struct StackActionResponse {
  std::string Message;
  std::string Stdout;
  std::string Stderr;
  int Status = 0;  // exit status of the action on the stack machine
};

struct StackMaintenance {
  bool Enabled = false;
  std::optional<std::string> Until;  // timestamp text
};

struct DomainCheck {
  std::string Domain;
  std::string Scope;
  std::string ZoneDomain;
};

struct DomainAssignment {
  std::string Domain;
  bool CreatedRecords = false;
};

void fromJSON(const json::Value& v, Company& out);
void fromJSON(const json::Value& v, MemberInfo& out);
void fromJSON(const json::Value& v, APIToken& out);
void fromJSON(const json::Value& v, CLILoginToken& out);
void fromJSON(const json::Value& v, VMSSH& out);
void fromJSON(const json::Value& v, AppRuntime& out);
void fromJSON(const json::Value& v, AppStatus& out);
void fromJSON(const json::Value& v, AppOwner& out);
void fromJSON(const json::Value& v, AppPlan& out);
void fromJSON(const json::Value& v, App& out);
void fromJSON(const json::Value& v, AppActiveTech& out);
void fromJSON(const json::Value& v, StackService& out);
void fromJSON(const json::Value& v, Stack& out);
void fromJSON(const json::Value& v, VMResources& out);
void fromJSON(const json::Value& v, VMProfile& out);
void fromJSON(const json::Value& v, StackActionResponse& out);
void fromJSON(const json::Value& v, StackMaintenance& out);
void fromJSON(const json::Value& v, DomainCheck& out);
void fromJSON(const json::Value& v, DomainAssignment& out);

// Request bodies; toJSON writes the keys in the platform's order.

struct cliLoginExchangeRequest {
  std::string Code;
  std::string CodeVerifier;
};

struct StackCreate {
  std::string Name;
  int64_t ProfileID = 0;
};

struct SSHKeyBody {
  std::string Key;  // one authorized-keys line
};

struct RegistryBody {
  std::string Registry;  // registry host
  std::string Username;
  std::string Password;
};

json::Value toJSON(const cliLoginExchangeRequest& r);
json::Value toJSON(const StackCreate& r);
json::Value toJSON(const SSHKeyBody& r);
json::Value toJSON(const RegistryBody& r);

}  // namespace dz::api
