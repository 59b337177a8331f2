#pragma once
// A client for one HTTP service: a base URL, an optional token header, and
// connections kept open between requests. It knows nothing of the
// service's answers: every status comes back to the caller, and only a
// request that got no answer fails (TransportError).
//
// A Client may be shared by several threads; copies share connections.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.hpp"
#include "http/message.hpp"

namespace dz::http {

struct ClientOptions {
  // Limit for one whole request: connecting, sending and reading the
  // answer. Streams have none.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Monotonic time for deadlines the client keeps itself (a stream's wait
  // for its answer headers); the steady clock when null.
  std::function<std::chrono::steady_clock::time_point()> monotonic = nullptr;
  // The largest answer body kept in memory; a larger one is an error
  // ("answer too large") rather than a process that grows without end.
  size_t maxBody = size_t{64} << 20;
  // The header that carries the token and the text put before it, such
  // as "Authorization" and "Bearer ". An empty name sends no token.
  std::string tokenHeader = {};
  std::string tokenPrefix = {};
  // Answers longer than this are cut there (0: no limit); the rest is
  // read and dropped.
  size_t maxResponseBytes = 0;
  // When set, a request under way ends soon after the token is cancelled
  // (CancelledError), and none starts after it.
  std::optional<CancelToken> cancel = std::nullopt;
  // PEM certificates that exchange() trusts instead of the system's
  // store: a loopback test server's own. Never set from user input.
  std::string caCertificates = {};
};

// An answer with any status.
struct Result {
  int status = 0;
  std::string body;
  // The answer's Retry-After header, when it had one (at most 64 bytes).
  std::string retryAfter = {};
};

// Throws when `baseURL` is plain HTTP to a host other than this machine's
// loopback: the token would travel unencrypted.
void requireSecureBaseURL(std::string_view baseURL);

class Client {
 public:
  // Trailing slashes of baseURL are removed. Throws for a base URL that
  // requireSecureBaseURL() refuses.
  Client(std::string_view baseURL, std::string token, ClientOptions options = {});

  const std::string& baseURL() const noexcept;
  const std::string& token() const noexcept;
  const ClientOptions& options() const noexcept;

  // baseURL + path (+ "?" and the sorted query when it is not empty). The
  // token header (when named) goes first, then "Accept: application/json",
  // the User-Agent, the content type when a body is sent, and `headers`
  // under canonical names (an empty value leaves the header out; a name
  // given again replaces the earlier value).
  Result exchange(std::string_view method, std::string_view path, const Query& query, RequestBody body,
                  const Headers& headers, std::string_view contentType) const;

  // GET whose body is read as it arrives. The answer's headers must come
  // within the request time-out; after them no time-out applies: the
  // stream stays open until the server ends it, it is closed, or `cancel`
  // is cancelled. An answer outside 200-299 is read whole before the
  // stream is returned (see ResponseStream::errorBody).
  std::unique_ptr<ResponseStream> streamGet(const CancelToken& cancel, std::string_view path, const Query& query,
                                            std::string_view accept) const;

  // The same client with connections of its own. curl repeats a request
  // on its own when a reused connection turns out dead before an answer
  // came, even after the body went out; requests that spend money or
  // change state go over a new connection so they are sent exactly once.
  Client withFreshConnections() const;
  // The same client with connections of its own whose requests end once
  // `cancel` is cancelled (see ClientOptions::cancel) and whose answers
  // may be at most `maxBody` bytes.
  Client cancellableBy(const CancelToken& cancel, size_t maxBody) const;
  // The same client with connections of its own, shared by every thread
  // that calls exchange(): over https, HTTP/2 when the server offers it,
  // with all requests in flight as streams of one connection; otherwise
  // at most `maxConnections` keep-alive HTTP/1.1 connections, reused. One
  // thread of the client's own drives them, from the first exchange()
  // until the last copy of the client is gone. streamGet() still opens a
  // connection for each stream.
  Client multiplexed(size_t maxConnections) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;

  Client(std::string_view baseURL, std::string token, ClientOptions options, size_t multiplexedConnections);
};

}  // namespace dz::http
