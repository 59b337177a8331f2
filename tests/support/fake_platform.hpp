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
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "support/fake_domains.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_pages.hpp"

namespace dz::testing {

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
  std::vector<std::string> actions;   // action words received, in order
  std::vector<std::string> logLines;  // one NDJSON line each
  bool logsStayOpen = false;          // after the lines, keep the stream open and silent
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

  std::map<int64_t, json::Array> apps;                               // by company
  std::map<std::pair<int64_t, int64_t>, json::Value> appActiveTech;  // (company, app)
  std::map<std::pair<int64_t, int64_t>, std::vector<std::string>> appSSHKeys;

  std::map<int64_t, json::Array> profiles;     // by company
  std::map<int64_t, json::Array> stacks;       // by company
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
  using Options = FakeHTTPServer::Options;
  using Handler = std::function<FakeResponse(const FakeRequest&, FakeState&)>;

  FakePlatform();
  explicit FakePlatform(Options options);
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // "http://127.0.0.1:<port>" (or https), without a trailing slash.
  std::string baseURL() const { return http_.baseURL(); }
  int port() const { return http_.port(); }

  // Adds a route, or replaces the one with the same method and pattern;
  // the handler runs with the state locked. "{name}" in the pattern
  // matches one path segment. Later routes win over earlier ones that
  // match the same request.
  void route(const std::string& method, const std::string& pattern, Handler handler);

  // Applies `fault` to the next requests whose method and path match
  // `pattern` (a literal path or a route pattern).
  void inject(const std::string& method, const std::string& pattern, Fault fault) {
    http_.inject(method, pattern, std::move(fault));
  }
  void fail(const std::string& method, const std::string& pattern, int status, std::string body, int times = 1) {
    http_.fail(method, pattern, status, std::move(body), times);
  }
  void delay(const std::string& method, const std::string& pattern, std::chrono::milliseconds d, int times = 1) {
    http_.delay(method, pattern, d, times);
  }

  // Runs f with the state locked.
  template <class F>
  auto withState(F&& f) {
    std::lock_guard lock(mu_);
    return f(state_);
  }

  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  // Requests with this method and exact path (no query).
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const {
    return http_.requests(method, path);
  }
  // The most recent request; fails the test when there was none.
  RecordedRequest lastRequest() const { return http_.lastRequest(); }
  void clearRequests() { http_.clearRequests(); }

 private:
  std::mutex mu_;
  FakeState state_;
  // Last, so it stops before the state its handlers use goes away.
  FakeHTTPServer http_;

  void installPlatformRoutes();
};

}  // namespace dz::testing
