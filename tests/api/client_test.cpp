// The request routines and the log stream, over loopback HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "api/account.hpp"
#include "api/client.hpp"
#include "api/stacks.hpp"
#include "support/expect.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_raw_http.hpp"

namespace dz::api {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::FakeRawHTTP;
using testing::FakeState;
using testing::hasHeader;
using testing::hasLine;
using testing::thrownBy;

TEST(ClientHeaders, BodyAndContentTypeFollowTheRoutine) {
  const json::Value in = json::Object{{"b", 1}, {"a", "<x>"}};
  struct Case {
    std::string name;
    std::function<void(const Client&)> call;
    std::string wantRequestLine;
    std::optional<std::string> wantContentType;  // nullopt: no Content-Type header at all
    std::string wantBody;
  };
  const Case cases[] = {
      {"getJSON", [](const Client& c) { c.getJSON("/p"); }, "GET /p HTTP/1.1", std::nullopt, ""},
      {"postJSON with record", [&](const Client& c) { c.postJSON("/p", &in); }, "POST /p HTTP/1.1", "application/json",
       R"({"b":1,"a":"\u003cx\u003e"})"},
      {"postJSON without record", [](const Client& c) { c.postJSON("/p", nullptr); }, "POST /p HTTP/1.1", std::nullopt,
       ""},
      {"putJSON with query",
       [&](const Client& c) {
         c.putJSON("/p", {{"k", "v"}}, &in);
       },
       "PUT /p?k=v HTTP/1.1", "application/json", R"({"b":1,"a":"\u003cx\u003e"})"},
      {"putJSON without record", [](const Client& c) { c.putJSON("/p", {}, nullptr); }, "PUT /p HTTP/1.1", std::nullopt,
       ""},
      {"putText", [](const Client& c) { c.putText("/p", {}, "A=1\n"); }, "PUT /p HTTP/1.1", "text/plain", "A=1\n"},
      {"deleteJSON without record", [](const Client& c) { c.deleteJSON("/p"); }, "DELETE /p HTTP/1.1", std::nullopt,
       ""},
      {"deleteJSON with record", [&](const Client& c) { c.deleteJSON("/p", &in); }, "DELETE /p HTTP/1.1",
       "application/json", R"({"b":1,"a":"\u003cx\u003e"})"},
      {"body without content type", [](const Client& c) { c.doRequest("POST", "/p", std::string("raw"), ""); },
       "POST /p HTTP/1.1", std::nullopt, "raw"},
  };
  for (const auto& c : cases) {
    FakeRawHTTP raw;
    Client client(raw.baseURL(), "secret-token");
    c.call(client);
    ASSERT_EQ(raw.requests().size(), 1u) << c.name;
    const std::string r = raw.requests()[0];
    EXPECT_EQ(r.substr(0, r.find("\r\n")), c.wantRequestLine) << c.name;
    auto lines = raw.headerLines();
    EXPECT_TRUE(hasLine(lines, "X-API-Key: secret-token")) << c.name;
    EXPECT_TRUE(hasLine(lines, "Accept: application/json")) << c.name;
    if (c.wantContentType)
      EXPECT_TRUE(hasLine(lines, "Content-Type: " + *c.wantContentType)) << c.name;
    else
      EXPECT_FALSE(hasHeader(lines, "Content-Type")) << c.name;
    EXPECT_FALSE(hasHeader(lines, "Expect")) << c.name;
    EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), c.wantBody) << c.name;
  }
}

TEST(ClientHeaders, EmptyTokenIsStillSent) {
  FakeRawHTTP raw;
  Client(raw.baseURL(), "").getJSON("/p");
  auto lines = raw.headerLines();
  EXPECT_TRUE(hasLine(lines, "X-API-Key: ") || hasLine(lines, "X-API-Key:"));
}

TEST(ClientHeaders, LineBreaksInValuesAreRefusedWithoutShowingThem) {
  FakeRawHTTP raw;
  auto err = thrownBy([&] { Client(raw.baseURL(), "abc\r\nX-Evil: 1").getJSON("/p"); });
  EXPECT_EQ(errorMessage(err), "invalid value for request header X-API-Key");
  EXPECT_TRUE(raw.requests().empty());
}

TEST(ClientErrors, NonSuccessStatusIsAnAPIErrorWithTheWholeBody) {
  FakePlatform fake;
  const std::string html = "<html><body><h1>404 Not Found</h1></body></html>";
  fake.fail("GET", "/api-n/me", 404, html);
  Client client(fake.baseURL(), "t");
  auto err = thrownBy([&] { withContext("load member", [&] { GetMe(client); }); });
  const auto* api = findInChain<APIError>(err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->status(), 404);
  EXPECT_EQ(api->path(), "/api-n/me");
  EXPECT_EQ(api->body(), html);
  EXPECT_EQ(std::string(api->what()), "api: /api-n/me returned 404: " + html);
  EXPECT_TRUE(isNotFoundAPIError(err));

  struct Case {
    int status;
    std::string body;
  };
  for (const Case& c : {Case{400, R"({"error":"bad"})"}, Case{401, "unauthorized"}, Case{302, ""}, Case{500, "boom"},
                        Case{504, "<html>gateway</html>"}}) {
    fake.fail("GET", "/api-n/me", c.status, c.body);
    auto e = thrownBy([&] { GetMe(client); });
    const auto* a = findInChain<APIError>(e);
    ASSERT_NE(a, nullptr) << c.status;
    EXPECT_EQ(a->status(), c.status);
    EXPECT_EQ(a->body(), c.body);
    EXPECT_FALSE(isNotFoundAPIError(e));
  }
}

TEST(ClientDecode, SuccessBodiesMustFitTheRecord) {
  FakePlatform fake;
  Client client(fake.baseURL(), "t");

  fake.route("GET", "/api-n/me",
             [](const testing::FakeRequest&, FakeState&) { return testing::FakeResponse::empty(200); });
  auto err = thrownBy([&] { GetMe(client); });
  EXPECT_EQ(errorMessage(err), "decode /api-n/me response: unexpected end of JSON input");
  EXPECT_NE(findInChain<json::SyntaxError>(err), nullptr);
  client.getJSON("/api-n/me");  // nothing to decode into: an empty body is fine

  fake.route("GET", "/api-n/me", [](const testing::FakeRequest&, FakeState&) {
    return testing::FakeResponse::text(200, R"({"id":"12","email":"a@b"})", "application/json");
  });
  err = thrownBy([&] { GetMe(client); });
  EXPECT_EQ(errorMessage(err),
            "decode /api-n/me response: json: field id of MemberInfo: expected an integer, got string");
  EXPECT_NE(findInChain<json::DecodeError>(err), nullptr);
}

// ---- streams ----

class StreamTest : public ::testing::Test {
 protected:
  FakePlatform fake;
  void SetUp() override {
    fake.withState([](FakeState& s) {
      s.addStack(1, json::parse(R"({"id":42,"name":"web"})"));
      s.stackData[42].logLines = {R"({"stream":"stdout","line":"one"})", R"({"stream":"stderr","line":"two"})",
                                  "not json"};
    });
  }
};

TEST_F(StreamTest, ReadsLinesUntilTheEnd) {
  Client client(fake.baseURL(), "tok");
  auto stream = StreamStackLogs(client, CancelToken(), 1, 42, "5m", 10);
  EXPECT_EQ(stream->status(), 200);
  std::vector<std::string> lines;
  std::string line;
  while (stream->readLine(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"stream":"stdout","line":"one"})",
                                             R"({"stream":"stderr","line":"two"})", "not json"}));
  auto rec = fake.lastRequest();
  EXPECT_EQ(rec.target, "/api-n/1/stacks/42/logs/stream?since=5m&tail=10");
  EXPECT_EQ(rec.header("Accept").value_or(""), "application/x-ndjson");
  EXPECT_EQ(rec.header("X-API-Key").value_or(""), "tok");
}

TEST_F(StreamTest, EmptySinceAndZeroTailSendNoQuery) {
  Client client(fake.baseURL(), "tok");
  auto stream = StreamStackLogs(client, CancelToken(), 1, 42, "", 0);
  EXPECT_EQ(fake.lastRequest().target, "/api-n/1/stacks/42/logs/stream");
  EXPECT_FALSE(fake.lastRequest().hasQuery);
}

TEST_F(StreamTest, SilentStreamOutlivesTheRequestTimeoutAndEndsOnCancel) {
  fake.withState([](FakeState& s) {
    s.stackData[42].logLines.clear();
    s.stackData[42].logsStayOpen = true;
  });
  // The ordinary time-out is far shorter than the silence below. Its clock
  // stands still, so the wait for the headers never runs out here.
  const auto frozen = std::chrono::steady_clock::now();
  Client client(fake.baseURL(), "tok",
                {.timeout = 100ms, .notices = nullptr, .retryPause = 0ms, .sleep = nullptr, .monotonic = [frozen] {
                   return frozen;
                 }});
  CancelToken cancel;
  auto stream = StreamStackLogs(client, cancel, 1, 42, "", 0);

  std::exception_ptr readErr;
  std::atomic<bool> finished{false};
  std::thread reader([&] {
    try {
      std::string line;
      while (stream->readLine(line)) {
      }
    } catch (...) {
      readErr = std::current_exception();
    }
    finished = true;
  });
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(finished.load()) << "stream ended on its own: " << errorMessage(readErr);
  cancel.cancel();
  reader.join();
  EXPECT_NE(findInChain<CancelledError>(readErr), nullptr) << errorMessage(readErr);
}

TEST_F(StreamTest, CloseFromAnotherThreadEndsTheReader) {
  fake.withState([](FakeState& s) { s.stackData[42].logsStayOpen = true; });
  Client client(fake.baseURL(), "tok");
  auto stream = StreamStackLogs(client, CancelToken(), 1, 42, "", 0);
  std::vector<std::string> lines;
  std::thread reader([&] {
    std::string line;
    while (stream->readLine(line)) lines.push_back(line);
  });
  while (fake.requests().empty()) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  stream->close();
  reader.join();
  EXPECT_EQ(lines.size(), 3u);
}

TEST_F(StreamTest, RefusedStreamIsAnAPIError) {
  Client client(fake.baseURL(), "tok");
  auto err = thrownBy([&] { StreamStackLogs(client, CancelToken(), 1, 99, "", 0); });
  const auto* api = findInChain<APIError>(err);
  ASSERT_NE(api, nullptr) << errorMessage(err);
  EXPECT_EQ(api->status(), 404);
  EXPECT_EQ(api->path(), "/api-n/1/stacks/99/logs/stream");
  EXPECT_EQ(api->body(), R"({"error":"not found"})");
}

TEST_F(StreamTest, CancelledTokenSendsNothing) {
  CancelToken cancel;
  cancel.cancel();
  auto err = thrownBy([&] { StreamStackLogs(Client(fake.baseURL(), "t"), cancel, 1, 42, "", 0); });
  EXPECT_NE(findInChain<CancelledError>(err), nullptr);
  EXPECT_TRUE(fake.requests().empty());
}

// ---- limits ----

// The message shows the start of a long error body; body() keeps it all.
TEST(ClientLimits, LongErrorBodiesAreCutInMessages) {
  FakePlatform fake;
  const std::string page = std::string(5000, 'e');
  fake.fail("GET", "/api-n/me", 502, page);
  auto err = thrownBy([&] { GetMe(Client(fake.baseURL(), "t")); });
  const auto* api = findInChain<APIError>(err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->body(), page);
  EXPECT_EQ(std::string(api->what()),
            "api: /api-n/me returned 502: " + std::string(2000, 'e') + "… (5000 bytes in all)");
}

TEST(ClientLimits, PlainHTTPOnlyToLoopback) {
  for (const char* url : {"http://127.0.0.1:8080", "http://localhost", "HTTP://LOCALHOST:1/api", "http://[::1]:9",
                          "http://127.1.2.3", "https://api.example.com", "https://10.0.0.1"}) {
    EXPECT_NO_THROW(requireSecureBaseURL(url)) << url;
    EXPECT_NO_THROW(Client(url, "t")) << url;
  }
  for (const char* url : {"http://remote-host", "http://api.example.com/", "HTTP://Example.COM:80",
                          "http://10.0.0.1:8080", "http://localhost.example.com"}) {
    auto err = thrownBy([&] { Client(url, "t"); });
    EXPECT_EQ(errorMessage(err), "refusing plain-HTTP API URL \"" + std::string(url) +
                                     "\": the API token would be sent unencrypted; use https:// (plain http:// is "
                                     "allowed only for localhost)")
        << url;
  }
}

}  // namespace
}  // namespace dz::api
