#pragma once
// Account endpoints: API tokens, the signed-in member and the browser
// login exchange. Errors are the client's own, passed on unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"

namespace dz::api {

CLILoginToken ExchangeCLILogin(const Client& client, const std::string& code, const std::string& codeVerifier);
std::vector<APIToken> ListAPITokens(const Client& client);
void DeleteAPIToken(const Client& client, int64_t tokenID);
MemberInfo GetMe(const Client& client);

}  // namespace dz::api
