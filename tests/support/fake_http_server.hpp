#pragma once
// A recording HTTP server on 127.0.0.1 and a free port (or HTTPS with a
// throw-away certificate), the common ground of the in-process fakes of
// outside services. Requests are routed by method and path pattern; every
// request is recorded; chosen routes can be told to fail, stall, or send a
// body cut short. Each fake keeps its own state and adds its routes:
//
//   server.route("GET", "/repos/{owner}/{repo}", [this](const FakeRequest& r) {
//     std::lock_guard lock(mu_);
//     return FakeResponse::json(repos_[r.param("owner") + "/" + r.param("repo")]);
//   });
//
// Handlers run on the server's threads without its lock held; a fake
// guards its own state.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace dz::testing {

class TempDir;
class OpenConnections;

// One request as it reached the server.
struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query exactly as sent
  std::string path;                                          // target up to "?", still percent-encoded
  std::string rawQuery;                                      // after "?"; empty when there was none
  bool hasQuery = false;                                     // whether the target held a "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  int remotePort = 0;  // the client's port: equal ports mean a reused connection

  // The first header of that name (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // Decoded query parameter, or nullopt.
  std::optional<std::string> query(std::string_view key) const;
  // The body parsed as JSON.
  json::Value json() const;
};

// A request matched to a route.
class FakeRequest {
 public:
  FakeRequest(const RecordedRequest& r, std::map<std::string, std::string> params)
      : req(r), params_(std::move(params)) {}
  const RecordedRequest& req;
  // The path segment that matched "{name}".
  const std::string& param(const std::string& name) const;
  // The same as an integer (0 when it is not one).
  int64_t id(const std::string& name) const;

 private:
  std::map<std::string, std::string> params_;
};

// Writes a streamed answer chunk by chunk.
class FakeStream {
 public:
  virtual ~FakeStream() = default;
  // False once the client has gone or the server is shutting down.
  virtual bool write(std::string_view chunk) = 0;
  // Waits for `d` or until the server shuts down; false when it does.
  virtual bool wait(std::chrono::milliseconds d) = 0;
};

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  // Further answer headers, such as Retry-After.
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, headers go out at once and this writes the body as chunks.
  std::function<void(FakeStream&)> stream;
  // When set, the answer announces this many bytes but sends only `body`
  // (shorter) and then drops the connection: at once, or with `stall`
  // only when the server stops.
  std::optional<size_t> declaredLength;
  bool stall = false;

  static FakeResponse json(const json::Value& v, int status = 200);
  static FakeResponse text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
  static FakeResponse empty(int status = 204);
  // {"error": message} with the status, as the platform reports refusals.
  static FakeResponse error(int status, std::string_view message);
  // A 200 answer whose body breaks off after `body` (see declaredLength).
  static FakeResponse cutShort(std::string body, size_t declaredLength, bool stall = false);
};

// What the next matching requests get instead of the route's answer.
struct Fault {
  std::chrono::milliseconds delay{0};  // waited first; cut short when the server stops
  std::optional<FakeResponse> answer;  // unset: the route answers once the delay is over
  bool dropConnection = false;         // the connection is closed without an answer
  // Runs first, on the server's thread without any lock held: a gate
  // that holds a request back until the test's condition is met.
  std::function<void(const RecordedRequest&)> before = nullptr;
  int times = 1;  // how many requests it applies to; -1 for all
};

// Percent-decoding of a path segment, or with `plusIsSpace` of a form or
// query part. Malformed escapes stay as they are.
std::string percentDecode(std::string_view s, bool plusIsSpace = false);

// Whether `path` matches a route pattern; fills the "{name}" parameters.
bool matchPattern(std::string_view pattern, std::string_view path, std::map<std::string, std::string>* params);

class FakeHTTPServer {
 public:
  struct Options {
    bool https = false;  // serve TLS with a fresh self-signed certificate
    // Connections served at once (each kept-alive one holds a thread);
    // 0: the HTTP library's default.
    size_t threads = 0;
  };

  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  FakeHTTPServer();
  explicit FakeHTTPServer(Options options);
  // Stops at once: open connections are closed, stalled answers and
  // streams end, and every server thread is joined.
  ~FakeHTTPServer();
  FakeHTTPServer(const FakeHTTPServer&) = delete;
  FakeHTTPServer& operator=(const FakeHTTPServer&) = delete;

  // "http://127.0.0.1:<port>" (or https), without a trailing slash.
  std::string baseURL() const;
  int port() const { return port_; }

  // Adds a route, or replaces the one with the same method and pattern.
  // "{name}" in the pattern matches one path segment; method "*" matches
  // any method. Later routes win over earlier ones that match the same
  // request. Unrouted requests get 404.
  void route(const std::string& method, const std::string& pattern, Handler handler);

  // Applies `fault` to the next requests whose method and path match
  // `pattern` (a literal path or a route pattern).
  void inject(const std::string& method, const std::string& pattern, Fault fault);
  void fail(const std::string& method, const std::string& pattern, int status, std::string body, int times = 1);
  void delay(const std::string& method, const std::string& pattern, std::chrono::milliseconds d, int times = 1);

  std::vector<RecordedRequest> requests() const;
  // Requests with this method and exact path (no query).
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  // The most recent request; fails the test when there was none.
  RecordedRequest lastRequest() const;
  void clearRequests();
  // Waits (real time, at most `limit`) until `n` requests for `path`
  // (any method) have arrived.
  bool waitForRequests(std::string_view path, size_t n, std::chrono::milliseconds limit) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
  };
  struct PendingFault {
    std::string method;
    std::string pattern;
    Fault fault;
  };
  Options options_;
  std::unique_ptr<TempDir> certDir_;
  std::unique_ptr<httplib::Server> server_;
  std::shared_ptr<OpenConnections> connections_;
  std::thread thread_;
  std::atomic<bool> listenEnded_{false};
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // a request arrived, or stopping
  bool stopping_ = false;
  std::vector<Route> routes_;
  std::vector<PendingFault> faults_;
  std::vector<RecordedRequest> requests_;

  void dispatch(const httplib::Request& req, httplib::Response& res);
  void send(const FakeResponse& r, httplib::Response& res);
  // Waits until `d` passed or the server stops; false when it stops.
  bool pause(std::chrono::milliseconds d);
  friend class SinkStream;
};

}  // namespace dz::testing
