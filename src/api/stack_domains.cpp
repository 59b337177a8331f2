#include <fmt/format.h>

#include "api/client.hpp"

namespace dz::api {

DomainCheck Client::CheckStackDomain(int64_t companyID, int64_t stackID, const std::string& domain) const {
  json::Value body = json::Object{{"domain", domain}};
  DomainCheck out;
  postJSON(fmt::format("/api-n/{}/stacks/{}/proxy/domain-check", companyID, stackID), &body, &out);
  return out;
}

DomainAssignment Client::AssignStackDomain(int64_t companyID, int64_t stackID, const std::string& domain,
                                           bool createDNS) const {
  json::Value body = json::Object{{"domain", domain}, {"create_dns", createDNS}};
  DomainAssignment out;
  postJSON(fmt::format("/api-n/{}/stacks/{}/proxy/domain-assign", companyID, stackID), &body, &out);
  return out;
}

void Client::UpdateStackProxy(int64_t companyID, const Stack& stack) const {
  json::Object body{
      {"domains", json::Value::strings(stack.Domains)},
      {"websockets", stack.Websockets.value_or(true)},
      {"hsts", stack.HSTS},
      {"redirect_to_first", stack.RedirectToFirst},
  };
  if (stack.HTTPToHTTPSRedirect) body.set("http_to_https_redirect", *stack.HTTPToHTTPSRedirect);
  json::Value v(std::move(body));
  putJSON(fmt::format("/api-n/{}/stacks/{}/proxy", companyID, stack.ID), {}, &v);
}

void Client::UpdateStackDomains(int64_t companyID, const Stack& stack, const std::vector<std::string>& domains) const {
  Stack copy = stack;
  copy.Domains = domains;
  UpdateStackProxy(companyID, copy);
}

bool StackHTTPSRedirect(const Stack& stack) { return stack.HTTPToHTTPSRedirect.value_or(true); }

}  // namespace dz::api
