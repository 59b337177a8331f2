// The recording fake HTTP server the service fakes stand on: routing,
// recording, injected faults, broken bodies, and a stop that does not wait
// for idle connections.
#include "support/fake_http_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>

namespace dz::testing {
namespace {

using namespace std::chrono_literals;

FakeResponse textOf(std::string body) { return FakeResponse::text(200, std::move(body)); }

// One request from a fresh client; status -1 when no answer arrived.
std::pair<int, std::string> call(const FakeHTTPServer& server, const std::string& method, const std::string& path) {
  httplib::Client client("127.0.0.1", server.port());
  // Methods other than GET, PUT and POST go out as DELETE, so a new method in a table needs its
  // own branch here.
  httplib::Result r = method == "GET"    ? client.Get(path.c_str())
                      : method == "PUT"  ? client.Put(path.c_str(), "x", "text/plain")
                      : method == "POST" ? client.Post(path.c_str(), "x", "text/plain")
                                         : client.Delete(path.c_str());
  if (!r) return {-1, ""};
  return {r->status, r->body};
}

// A connected loopback socket that sent one keep-alive request and read
// its whole answer.
int idleKeepAliveConnection(const FakeHTTPServer& server) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string req = "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
  // MSG_NOSIGNAL turns a send to a closed connection into an error, which the check reports;
  // otherwise SIGPIPE would end the test program.
  EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[512];
  // One recv may return part of the answer, so reading goes on until the blank line and the body
  // ok have arrived. An end or error leaves the loop and fails the check below. The server must
  // therefore have a /ok route that answers ok.
  while (got.find("\r\n\r\nok") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(got.find("\r\n\r\nok"), std::string::npos) << got;
  // The connection is still open; the caller owns the descriptor and closes it.
  return fd;
}

TEST(FakeHTTPServer, RoutesByMethodAndPatternWithLaterRoutesWinning) {
  FakeHTTPServer server;
  // {id} stands for one non-empty segment: /items/7 matches, but /items/ and /items/7/more get
  // 404. The path /items/special fits this pattern too and goes to the next route because that was
  // added later.
  server.route("GET", "/items/{id}", [](const FakeRequest& r) { return textOf("item " + r.param("id")); });
  server.route("GET", "/items/special", [](const FakeRequest&) { return textOf("special"); });
  server.route("*", "/any", [](const FakeRequest& r) { return textOf("any " + r.req.method); });
  server.route("POST", "/items", [](const FakeRequest&) { return FakeResponse::text(201, "made"); });
  server.route("POST", "/items", [](const FakeRequest&) { return FakeResponse::text(201, "made again"); });

  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/items/7", 200, "item 7"},
      {"GET", "/items/special", 200, "special"},
      {"GET", "/items/", 404, "404 page not found"},
      {"GET", "/items/7/more", 404, "404 page not found"},
      {"DELETE", "/items/7", 404, "404 page not found"},
      {"PUT", "/any", 200, "any PUT"},
      {"DELETE", "/any", 200, "any DELETE"},
      {"POST", "/items", 201, "made again"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(server, c.method, c.path), std::make_pair(c.status, c.body)) << c.method << " " << c.path;
  // Requests that got 404 are recorded as well.
  EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST(FakeHTTPServer, RecordsEveryRequestAsSent) {
  FakeHTTPServer server;
  httplib::Client client("127.0.0.1", server.port());
  client.set_url_encode(false);  // the target goes out as written
  auto r = client.Post("/p/a%2Fb?a=1&b=x%20y+z&flag", {{"X-Test", "v"}}, "hello", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);

  RecordedRequest rec = server.lastRequest();
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.target, "/p/a%2Fb?a=1&b=x%20y+z&flag");
  // The path stays encoded, so %2F is not taken for a separator. Query values are decoded, where
  // both %20 and + give a space.
  EXPECT_EQ(rec.path, "/p/a%2Fb");
  EXPECT_EQ(rec.rawQuery, "a=1&b=x%20y+z&flag");
  EXPECT_EQ(rec.query("b"), "x y z");
  // A name without = is present with an empty value, which differs from an absent name.
  EXPECT_EQ(rec.query("flag"), "");
  EXPECT_EQ(rec.query("c"), std::nullopt);
  EXPECT_EQ(rec.header("x-test"), "v");
  EXPECT_EQ(rec.body, "hello");
  EXPECT_EQ(server.requests("POST", "/p/a%2Fb").size(), 1u);
  EXPECT_TRUE(server.requests("GET", "/p/a%2Fb").empty());
  server.clearRequests();
  EXPECT_TRUE(server.requests().empty());
}

TEST(FakeHTTPServer, FaultsAnswerForTheirCountThenTheRouteAnswers) {
  FakeHTTPServer server;
  server.route("GET", "/r/{n}", [](const FakeRequest&) { return textOf("fine"); });
  server.fail("GET", "/r/{n}", 503, "busy", 2);
  server.fail("POST", "/r/1", 500, "never");  // another method: not applied
  for (auto want : {std::make_pair(503, std::string("busy")), std::make_pair(503, std::string("busy")),
                    std::make_pair(200, std::string("fine"))})
    EXPECT_EQ(call(server, "GET", "/r/1"), want);
  // Answers from faults are recorded too: two 503 and one 200 make three.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(FakeHTTPServer, CutShortBodyDropsTheConnection) {
  FakeHTTPServer server;
  server.route("GET", "/file", [](const FakeRequest&) { return FakeResponse::cutShort("abc", 1000); });
  httplib::Client client("127.0.0.1", server.port());
  std::string got;
  // The receiver keeps the bytes as they arrive, since a failed result carries no response to read
  // them from; returning true asks for more.
  auto r = client.Get("/file", [&](const char* data, size_t n) {
    got.append(data, n);
    return true;
  });
  EXPECT_FALSE(r);
  EXPECT_EQ(got, "abc");
}

// Stopping ends what would otherwise hold it up: a delayed answer and an
// idle keep-alive connection (the server's own wait for those is seconds).
TEST(FakeHTTPServer, StopEndsDelaysAndIdleConnectionsAtOnce) {
  auto server = std::make_unique<FakeHTTPServer>();
  server->route("GET", "/ok", [](const FakeRequest&) { return textOf("ok"); });
  server->delay("GET", "/slow", std::chrono::hours(1));
  int idle = idleKeepAliveConnection(*server);
  // The capture refers to the server object and not to the pointer, which reset() changes from
  // another thread.
  auto slow = std::async(std::launch::async, [&s = *server] { return call(s, "GET", "/slow"); });
  // The stop must find /slow already waiting in the server; begun earlier, it might not meet the
  // delay at all.
  ASSERT_TRUE(server->waitForRequests("/slow", 1, 60s));

  // Destroying the server is the stop. It runs on its own thread so that its time can be measured:
  // a slow one fails the check after 3 seconds, though get() then still waits for it to end.
  auto stopped = std::async(std::launch::async, [&] { server.reset(); });
  EXPECT_EQ(stopped.wait_for(3s), std::future_status::ready) << "the stop waited for its connections";
  stopped.get();
  EXPECT_NE(slow.get().first, 200);
  char c;
  // A recv of 0 means the peer closed the connection; MSG_DONTWAIT makes one that is still open
  // return -1 instead of blocking.
  EXPECT_EQ(::recv(idle, &c, 1, MSG_DONTWAIT), 0) << "the idle connection is closed";
  ::close(idle);
}

}  // namespace
}  // namespace dz::testing
