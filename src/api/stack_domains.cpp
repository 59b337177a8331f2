#include "api/stack_domains.hpp"

#include <fmt/format.h>

namespace dz::api {

DomainCheck CheckStackDomain(const Client& client, int64_t companyID, int64_t stackID, const std::string& domain) {
  json::Value body = json::Object{{"domain", domain}};
  DomainCheck out;
  client.postJSON(fmt::format("/api-n/{}/stacks/{}/proxy/domain-check", companyID, stackID), &body, &out);
  return out;
}

DomainAssignment AssignStackDomain(const Client& client, int64_t companyID, int64_t stackID, const std::string& domain,
                                   bool createDNS) {
  json::Value body = json::Object{{"domain", domain}, {"create_dns", createDNS}};
  DomainAssignment out;
  client.postJSON(fmt::format("/api-n/{}/stacks/{}/proxy/domain-assign", companyID, stackID), &body, &out);
  return out;
}

void UpdateStackProxy(const Client& client, int64_t companyID, const Stack& stack) {
  json::Object body{
      {"domains", json::Value::strings(stack.Domains)},
      {"websockets", stack.Websockets.value_or(true)},
      {"hsts", stack.HSTS},
      {"redirect_to_first", stack.RedirectToFirst},
  };
  if (stack.HTTPToHTTPSRedirect) body.set("http_to_https_redirect", *stack.HTTPToHTTPSRedirect);
  json::Value v(std::move(body));
  client.putJSON(fmt::format("/api-n/{}/stacks/{}/proxy", companyID, stack.ID), {}, &v);
}

void UpdateStackDomains(const Client& client, int64_t companyID, const Stack& stack,
                        const std::vector<std::string>& domains) {
  Stack copy = stack;
  copy.Domains = domains;
  UpdateStackProxy(client, companyID, copy);
}

bool StackHTTPSRedirect(const Stack& stack) { return stack.HTTPToHTTPSRedirect.value_or(true); }

}  // namespace dz::api
