/*
 * Maps the JSON of the account, company, app and stack endpoints to plain records, and a few
 * request records back to JSON. Each fromJSON names a key and the member it fills, one pair after
 * another, and nested records and lists are decoded by the overloads for their own types. A member
 * that is not named in its chain is never filled, so a new field needs an entry here as well as in
 * the struct. The toJSON functions write their keys unconditionally.
 */
#include "api/records.hpp"

#include "base/json_decode.hpp"

namespace dz::api {

using json::Fields;

void fromJSON(const json::Value& v, Company& o) { Fields(v, "Company")("id", o.ID)("name", o.Name)("email", o.Email); }

void fromJSON(const json::Value& v, MemberInfo& o) {
  Fields(v, "MemberInfo")("id", o.ID)("email", o.Email)("first_name", o.FirstName)("last_name", o.LastName);
}

void fromJSON(const json::Value& v, APIToken& o) { Fields(v, "APIToken")("id", o.ID)("prefix", o.Prefix); }

void fromJSON(const json::Value& v, CLILoginToken& o) {
  Fields(v, "CLILoginToken")("token", o.Token)("token_id", o.TokenID);
}

void fromJSON(const json::Value& v, VMSSH& o) {
  Fields(v, "VMSSH")("hostname", o.Hostname)("port", o.Port)("username", o.Username);
}

void fromJSON(const json::Value& v, AppRuntime& o) {
  Fields(v, "AppRuntime")("id", o.ID)("image", o.Image)("default", o.Default);
}

void fromJSON(const json::Value& v, AppStatus& o) { Fields(v, "AppStatus")("enabled", o.Enabled)("state", o.State); }

void fromJSON(const json::Value& v, AppOwner& o) { Fields(v, "AppOwner")("id", o.ID)("email", o.Email); }

void fromJSON(const json::Value& v, AppPlan& o) {
  Fields(v, "AppPlan")("id", o.ID)("name", o.Name)("ram", o.RAM)("disk", o.Disk)("cpu_quota", o.CPUQuota);
}

// Runtime, status, owner and plan are nested objects and ssh_access is a list of them; each uses
// its own overload above, so a change there also changes what an App accepts.
void fromJSON(const json::Value& v, App& o) {
  Fields(v, "App")("id", o.ID)("name", o.Name)("internal_name", o.InternalName)("custom_name", o.CustomName)(
      "server_names", o.ServerNames)("runtime", o.Runtime)("status", o.Status)("ssh_access", o.SSHAccess)(
      "owner", o.Owner)("plan", o.Plan);
}

void fromJSON(const json::Value& v, AppActiveTech& o) {
  Fields(v, "AppActiveTech")("tech", o.Tech)("version", o.Version);
}

void fromJSON(const json::Value& v, StackService& o) {
  Fields(v, "StackService")("service", o.Service)("state", o.State)("image", o.Image);
}

// Websockets and HTTPToHTTPSRedirect are optionals because a missing key means on: with a plain
// bool, absent and false would look the same.
void fromJSON(const json::Value& v, Stack& o) {
  Fields(v, "Stack")("sleepy", o.Sleepy)("id", o.ID)("name", o.Name)("owner", o.Owner)("profile_id", o.ProfileID)(
      "services", o.Services)("domains", o.Domains)("hsts", o.HSTS)("websockets", o.Websockets)(
      "redirect_to_first", o.RedirectToFirst)("http_to_https_redirect", o.HTTPToHTTPSRedirect)("status", o.Status)(
      "ssh", o.SSH)("pull_token", o.PullToken);
}

void fromJSON(const json::Value& v, VMResources& o) {
  // The key is read twice on purpose: once as a double to calculate with and once as the number's
  // text. A sent 0.50 becomes 0.5 in VCPU, while VCPUText still prints 0.50.
  Fields(v, "VMResources")("memory_mb", o.MemoryMB)("vcpu", o.VCPU)("vcpu", o.VCPUText);
}

void fromJSON(const json::Value& v, VMProfile& o) {
  Fields(v, "VMProfile")("sleepy", o.Sleepy)("id", o.ID)("name", o.Name)("resources", o.Resources)(
      "storage_included_gb", o.StorageIncludedGB);
}

void fromJSON(const json::Value& v, StackActionResponse& o) {
  Fields(v, "StackActionResponse")("message", o.Message)("stdout", o.Stdout)("stderr", o.Stderr)("status", o.Status);
}

void fromJSON(const json::Value& v, StackMaintenance& o) {
  Fields(v, "StackMaintenance")("enabled", o.Enabled)("until", o.Until);
}

void fromJSON(const json::Value& v, DomainCheck& o) {
  Fields(v, "DomainCheck")("domain", o.Domain)("scope", o.Scope)("zone_domain", o.ZoneDomain);
}

void fromJSON(const json::Value& v, DomainAssignment& o) {
  Fields(v, "DomainAssignment")("domain", o.Domain)("created_records", o.CreatedRecords);
}

json::Value toJSON(const cliLoginExchangeRequest& r) {
  return json::Object{{"code", r.Code}, {"code_verifier", r.CodeVerifier}};
}

json::Value toJSON(const StackCreate& r) { return json::Object{{"name", r.Name}, {"profile_id", r.ProfileID}}; }

json::Value toJSON(const SSHKeyBody& r) { return json::Object{{"key", r.Key}}; }

// The value returned holds the password in clear, so keep it out of logs and error messages.
json::Value toJSON(const RegistryBody& r) {
  return json::Object{{"registry", r.Registry}, {"username", r.Username}, {"password", r.Password}};
}

}  // namespace dz::api
