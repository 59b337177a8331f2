#pragma once
// What the forge clients share: a client for a forge's API origin, one
// JSON request with the forge's own error for a failed status, and small
// helpers for paths and answers.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "http/client.hpp"

namespace dz::forge {

// A forge's answer with a status its request does not take; callers
// find it in the cause chain to advise on 401, 403 and 404.
class ForgeStatusError : public Error {
 public:
  ForgeStatusError(int status, const std::string& message) : Error(message), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// A status outside 200-299 from a forge's API. Names the method and the
// API path, never the token or the answer's body (the forge's text, not
// needed to act on the error).
class ForgeAPIError : public ForgeStatusError {
 public:
  // "<forge> API <method> <shownPath>: HTTP <status>".
  ForgeAPIError(std::string_view forge, int status, std::string method, std::string path, std::string_view shownPath);
  const std::string& method() const noexcept { return method_; }
  // The API path as the forge client names it (see each client).
  const std::string& path() const noexcept { return path_; }

 private:
  std::string method_;
  std::string path_;
};

// A client for a forge's API: `timeout` per request, answers cut at
// `maxAnswer` bytes (a longer one then fails to decode rather than filling
// memory), redirects never followed, so the token stays with the origin.
// The token goes out as "<tokenHeader>: <tokenPrefix><token>".
http::Client forgeAPIClient(std::string_view baseURL, std::string token, std::chrono::milliseconds timeout,
                            size_t maxAnswer, std::string tokenHeader, std::string tokenPrefix = "");

// One request; `body`, when given, goes out as JSON, otherwise no body is
// sent. Every status comes back.
http::Result sendJSON(const http::Client& client, std::string_view method, const std::string& path,
                      const http::Query& query, const json::Value* body, const http::Headers& headers = {});

// sendJSON, then: a status outside 200-299 is handed to `failed`, which
// throws the forge's own error (the answer is not read); a 2xx answer is
// parsed into *out when given, failures under the context `decodeWhat`.
void requestJSON(const http::Client& client, std::string_view method, const std::string& path, const http::Query& query,
                 const json::Value* body, json::Value* out, const std::function<void(int status)>& failed,
                 std::string_view decodeWhat);

// `path` up to its query.
std::string_view withoutQuery(std::string_view path);

// The string member `name` of an object; empty when absent or not a string.
const std::string& stringMember(const json::Value& v, std::string_view name);

}  // namespace dz::forge
