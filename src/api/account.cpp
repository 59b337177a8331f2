// API tokens, the signed-in member and the browser login exchange.
#include <fmt/format.h>

#include "api/client.hpp"

namespace dz::api {

CLILoginToken Client::ExchangeCLILogin(const std::string& code, const std::string& codeVerifier) const {
  json::Value body = toJSON(cliLoginExchangeRequest{code, codeVerifier});
  CLILoginToken out;
  postJSON("/api-n/auth/cli/exchange", &body, &out);
  return out;
}

std::vector<APIToken> Client::ListAPITokens() const {
  std::vector<APIToken> out;
  getJSON("/api-n/me/api-tokens", &out);
  return out;
}

void Client::DeleteAPIToken(int64_t tokenID) const { deleteJSON(fmt::format("/api-n/me/api-tokens/{}", tokenID)); }

MemberInfo Client::GetMe() const {
  MemberInfo out;
  getJSON("/api-n/me", &out);
  return out;
}

}  // namespace dz::api
