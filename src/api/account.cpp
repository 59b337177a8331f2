// API tokens, the signed-in member and the browser login exchange.
#include "api/account.hpp"

#include <fmt/format.h>

namespace dz::api {

CLILoginToken ExchangeCLILogin(const Client& client, const std::string& code, const std::string& codeVerifier) {
  json::Value body = toJSON(cliLoginExchangeRequest{code, codeVerifier});
  CLILoginToken out;
  client.postJSON("/api-n/auth/cli/exchange", &body, &out);
  return out;
}

std::vector<APIToken> ListAPITokens(const Client& client) {
  std::vector<APIToken> out;
  client.getJSON("/api-n/me/api-tokens", &out);
  return out;
}

void DeleteAPIToken(const Client& client, int64_t tokenID) {
  client.deleteJSON(fmt::format("/api-n/me/api-tokens/{}", tokenID));
}

MemberInfo GetMe(const Client& client) {
  MemberInfo out;
  client.getJSON("/api-n/me", &out);
  return out;
}

}  // namespace dz::api
