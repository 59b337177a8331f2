#include "forge/json_api.hpp"

#include <fmt/format.h>

#include "base/error.hpp"

namespace dz::forge {

ForgeAPIError::ForgeAPIError(std::string_view forge, int status, std::string method, std::string path,
                             std::string_view shownPath)
    : ForgeStatusError(status, fmt::format("{} API {} {}: HTTP {}", forge, method, shownPath, status)),
      method_(std::move(method)),
      path_(std::move(path)) {}

http::Client forgeAPIClient(std::string_view baseURL, std::string token, std::chrono::milliseconds timeout,
                            size_t maxAnswer, std::string tokenHeader, std::string tokenPrefix) {
  http::ClientOptions o;
  o.timeout = timeout;
  o.tokenHeader = std::move(tokenHeader);
  o.tokenPrefix = std::move(tokenPrefix);
  o.maxResponseBytes = maxAnswer;
  return http::Client(baseURL, std::move(token), o);
}

http::Result sendJSON(const http::Client& client, std::string_view method, const std::string& path,
                      const http::Query& query, const json::Value* body, const http::Headers& headers) {
  if (!body) return client.exchange(method, path, query, http::RequestBody(), headers, "");
  return client.exchange(method, path, query, json::write(*body), headers, "application/json");
}

void requestJSON(const http::Client& client, std::string_view method, const std::string& path, const http::Query& query,
                 const json::Value* body, json::Value* out, const std::function<void(int status)>& failed,
                 std::string_view decodeWhat) {
  http::Result r = sendJSON(client, method, path, query, body);
  if (r.status < 200 || r.status > 299) {
    failed(r.status);
    throw Error("unexpected HTTP status " + std::to_string(r.status));  // `failed` always throws
  }
  if (out) *out = withContext(std::string(decodeWhat), [&] { return json::parse(r.body); });
}

std::string_view withoutQuery(std::string_view path) { return path.substr(0, path.find('?')); }

const std::string& stringMember(const json::Value& v, std::string_view name) {
  static const std::string empty;
  if (!v.isObject()) return empty;
  const json::Value* m = v.find(name);
  return m && m->isString() ? m->asString() : empty;
}

}  // namespace dz::forge
