#pragma once
// An in-process stand-in for the hosting platform's API, served over real
// HTTP (or HTTPS with a throw-away certificate) on 127.0.0.1 and a free
// port. It answers the account, company, app and stack endpoints from
// seeded in-memory state, records every request for assertions, and can
// be told to fail or stall chosen routes.
//
// New endpoint families add their routes with route(); a handler gets the
// matched path parameters and the locked state:
//
//   fake.route("GET", "/api-n/{company}/pages", [](const FakeRequest& r, FakeState& s) {
//     return FakeResponse::json(s.pages[r.id("company")]);
//   });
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
#include "support/fake_domains.hpp"
#include "support/fake_pages.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace dz::testing {

class TempDir;

// One request as it reached the server.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;    // target up to "?", still percent-encoded
  std::string rawQuery;  // after "?"; empty when there was none
  bool hasQuery = false;  // whether the target held a "?"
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
  // False once the client has gone or the fake is shutting down.
  virtual bool write(std::string_view chunk) = 0;
  // Waits for `d` or until the fake shuts down; false when it does.
  virtual bool wait(std::chrono::milliseconds d) = 0;
};

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  // When set, headers go out at once and this writes the body as chunks.
  std::function<void(FakeStream&)> stream;

  static FakeResponse json(const json::Value& v, int status = 200);
  static FakeResponse text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
  static FakeResponse empty(int status = 204);
  // {"error": message} with the status, as the platform reports refusals.
  static FakeResponse error(int status, std::string_view message);
};

// What the next matching requests get instead of the normal answer.
struct Fault {
  int status = 0;  // 0: answer normally once the delay is over
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";
  std::chrono::milliseconds delay{0};
  int times = 1;  // how many requests it applies to; -1 for all
};

// Extra state of one stack besides its record.
struct FakeStackData {
  std::string compose;
  std::optional<bool> composeUp;  // the call_up flag of the last upload
  std::string env;
  std::vector<std::string> sshKeys;
  json::Array registries;  // {"registry","username","password"} as posted
  bool maintenance = false;
  // When set, maintenance requests are answered with this state whatever
  // was asked (a platform that refuses the change).
  std::optional<bool> maintenanceAnswer;
  std::vector<std::string> actions;  // action words received, in order
  std::vector<std::string> logLines;  // one NDJSON line each
  bool logsStayOpen = false;  // after the lines, keep the stream open and silent
};

// The platform's data. Records are kept as JSON so tests can seed any
// shape the platform might send.
struct FakeState {
  json::Value me = json::Object{};
  json::Array companies;
  json::Array apiTokens;

  // Browser login: an exchange with this code and verifier gets loginToken;
  // anything else gets 401.
  std::string loginCode;
  std::string loginVerifier;
  json::Value loginToken = json::Object{};

  std::map<int64_t, json::Array> apps;  // by company
  std::map<std::pair<int64_t, int64_t>, json::Value> appActiveTech;  // (company, app)
  std::map<std::pair<int64_t, int64_t>, std::vector<std::string>> appSSHKeys;

  std::map<int64_t, json::Array> profiles;  // by company
  std::map<int64_t, json::Array> stacks;    // by company
  std::map<int64_t, FakeStackData> stackData;  // by stack ID
  // The answer to every lifecycle action; "message" gets the action word
  // appended when it is empty in the seed.
  json::Value actionResponse = json::Object{{"message", ""}, {"stdout", ""}, {"stderr", ""}, {"status", 0}};
  // DomainCheck answers by domain; others get scope "external".
  std::map<std::string, json::Value> domainChecks;

  // Families kept in their own files.
  FakePagesState pages;
  FakeDomainsState domains;

  int64_t nextID = 1000;

  // Seeding helpers.
  void addCompany(int64_t id, const std::string& name, const std::string& email = "");
  // Adds a stack record (needs "id"); returns it.
  json::Object& addStack(int64_t companyID, json::Value record);
  json::Object& addApp(int64_t companyID, json::Value record);

  // Look-ups; nullptr when absent.
  json::Object* findStack(int64_t companyID, int64_t stackID);
  json::Object* findApp(int64_t companyID, int64_t appID);
};

class FakePlatform {
 public:
  struct Options {
    bool https = false;  // serve TLS with a fresh self-signed certificate
  };

  using Handler = std::function<FakeResponse(const FakeRequest&, FakeState&)>;

  FakePlatform();
  explicit FakePlatform(Options options);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // "http://127.0.0.1:<port>" (or https), without a trailing slash.
  std::string baseURL() const;
  int port() const { return port_; }

  // Adds a route, or replaces the one with the same method and pattern.
  // "{name}" in the pattern matches one path segment. Later routes win
  // over earlier ones that match the same request.
  void route(const std::string& method, const std::string& pattern, Handler handler);

  // Applies `fault` to the next requests whose method and path match
  // `pattern` (a literal path or a route pattern).
  void inject(const std::string& method, const std::string& pattern, Fault fault);
  void fail(const std::string& method, const std::string& pattern, int status, std::string body, int times = 1);
  void delay(const std::string& method, const std::string& pattern, std::chrono::milliseconds d, int times = 1);

  // Runs f with the state locked.
  template <class F>
  auto withState(F&& f) {
    std::lock_guard lock(mu_);
    return f(state_);
  }

  std::vector<RecordedRequest> requests() const;
  // Requests with this method and exact path (no query).
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  // The most recent request; fails the test when there was none.
  RecordedRequest lastRequest() const;
  void clearRequests();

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
  std::thread thread_;
  std::atomic<bool> listenEnded_{false};
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  FakeState state_;
  std::vector<Route> routes_;
  std::vector<PendingFault> faults_;
  std::vector<RecordedRequest> requests_;

  void installPlatformRoutes();
  void dispatch(const httplib::Request& req, httplib::Response& res);
  // Waits until `d` passed or the fake stops; false when it stops.
  bool pause(std::chrono::milliseconds d);
  friend class SinkStream;
};

// Whether `path` matches a route pattern; fills the "{name}" parameters.
bool matchPattern(std::string_view pattern, std::string_view path, std::map<std::string, std::string>* params);

}  // namespace dz::testing
