#pragma once
// The platform API client. Every call sends exactly one request (only
// StackAction repeats a gateway time-out) and returns the decoded answer;
// failures are exceptions: APIError for a status outside 200-299,
// http::TransportError when no answer came, json::SyntaxError/DecodeError
// when a success body does not fit its record.
//
// A Client may be shared by several threads; copies share connections.
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "api/api_error.hpp"
#include "api/records.hpp"
#include "base/cancel.hpp"
#include "base/json.hpp"
#include "base/json_decode.hpp"
#include "http/client.hpp"
#include "http/message.hpp"

namespace dz::api {

// timeout, monotonic and maxBody are passed to the transport; see
// http::ClientOptions.
struct ClientOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Where notices such as StackAction's retry lines go (the command's
  // standard error). Nothing is printed when null.
  std::ostream* notices = nullptr;
  // Pause before StackAction repeats a timed-out request, and how to wait
  // (tests record the pauses instead of sleeping).
  std::chrono::milliseconds retryPause = std::chrono::seconds(5);
  std::function<void(std::chrono::milliseconds)> sleep = nullptr;
  std::function<std::chrono::steady_clock::time_point()> monotonic = nullptr;
  size_t maxBody = size_t{64} << 20;
  // See http::ClientOptions::caCertificates: for a loopback test server
  // only, never set from user input.
  std::string caCertificates = {};
};

// Throws when `baseURL` is plain HTTP to a host other than this machine's
// loopback: the API token and login codes would travel unencrypted.
void requireSecureBaseURL(std::string_view baseURL);

// Marks "no answer record" in the JSON request routines.
struct NoOut {};

class Client {
 public:
  // Trailing slashes of baseURL are removed; the token is sent as
  // "X-API-Key" on every request, also when it is empty. Throws for a
  // base URL that requireSecureBaseURL() refuses.
  Client(std::string_view baseURL, std::string token, ClientOptions options = {});

  const std::string& baseURL() const noexcept;
  const std::string& token() const noexcept;
  const ClientOptions& options() const noexcept;

  // The same client with connections of its own, for requests that must
  // be sent exactly once (see http::Client::withFreshConnections).
  Client withFreshConnections() const;
  // The same client with connections of its own whose requests end with
  // CancelledError soon after `cancel` is cancelled, and whose answers may
  // be at most `maxBody` bytes (many requests in flight each hold one).
  Client cancellableBy(const CancelToken& cancel, size_t maxBody) const;
  // The same client with its requests from every thread carried side by
  // side: HTTP/2 streams on one connection when the platform offers it,
  // otherwise at most `maxConnections` reused HTTP/1.1 connections (see
  // http::Client::multiplexed).
  Client multiplexed(size_t maxConnections) const;

  // ---- request routines ----

  // The one request routine: baseURL + path (+ "?" and the sorted query
  // when it is not empty). Returns the body of a 2xx answer.
  std::string doWithHeaders(std::string_view method, std::string_view path, const http::Query& query,
                            http::RequestBody body, const http::Headers& headers, std::string_view contentType) const;
  // The same request, but every answer is returned with its status; only
  // a request that got no answer fails (TransportError).
  http::Result exchange(std::string_view method, std::string_view path, const http::Query& query,
                        http::RequestBody body, const http::Headers& headers, std::string_view contentType) const;
  // doWithHeaders without query and extra headers.
  std::string doRequest(std::string_view method, std::string_view path, http::RequestBody body,
                        std::string_view contentType) const;

  // GET; the answer is decoded into *out when out is given.
  template <class Out = NoOut>
  void getJSON(std::string_view path, Out* out = nullptr) const {
    decodeInto(path, requestJSON("GET", path, {}, nullptr), out);
  }
  // POST; `in` is sent as JSON when given, otherwise no body is sent.
  template <class Out = NoOut>
  void postJSON(std::string_view path, const json::Value* in, Out* out = nullptr) const {
    decodeInto(path, requestJSON("POST", path, {}, in), out);
  }
  template <class Out = NoOut>
  void putJSON(std::string_view path, const http::Query& query, const json::Value* in, Out* out = nullptr) const {
    decodeInto(path, requestJSON("PUT", path, query, in), out);
  }
  // PUT with `text` as a text/plain body.
  template <class Out = NoOut>
  void putText(std::string_view path, const http::Query& query, std::string_view text, Out* out = nullptr) const {
    decodeInto(path, doWithHeaders("PUT", path, query, std::string(text), {}, "text/plain"), out);
  }
  // DELETE, with `in` as a JSON body when given; the answer is ignored.
  void deleteJSON(std::string_view path, const json::Value* in = nullptr) const;

  // GET of a newline-delimited JSON stream. The answer's headers must come
  // within the request time-out; after them no time-out applies: the
  // stream stays open until the platform ends it, it is closed, or
  // `cancel` is cancelled.
  std::unique_ptr<http::ResponseStream> streamGet(const CancelToken& cancel, std::string_view path,
                                                  const http::Query& query) const;

 private:
  Client(http::Client transport, std::shared_ptr<const ClientOptions> options);

  http::Client http_;
  std::shared_ptr<const ClientOptions> options_;

  std::string requestJSON(std::string_view method, std::string_view path, const http::Query& query,
                          const json::Value* in) const;

  template <class Out>
  static void decodeInto(std::string_view path, const std::string& body, Out* out) {
    if constexpr (!std::is_same_v<Out, NoOut>) {
      if (out) withContext("decode " + std::string(path) + " response", [&] { json::decode(body, *out); });
    }
  }
};

// Client with the given base URL and token.
Client New(std::string_view baseURL, std::string token, ClientOptions options = {});

}  // namespace dz::api
