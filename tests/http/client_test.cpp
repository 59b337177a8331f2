// The transport over loopback HTTP: URLs, headers, bodies, limits,
// connections and streams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "http/client.hpp"
#include "support/expect.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_raw_http.hpp"
#include "support/silent_listener.hpp"

namespace dz::http {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::FakeRawHTTP;
using testing::FakeState;
using testing::hasHeader;
using testing::hasLine;
using testing::SilentListener;
using testing::thrownBy;

// Exercises the plain HTTP client against local fake servers, from URL building and headers to
// limits, errors and streams. One fake records parsed requests and another keeps the raw header
// lines, for checks on exactly what was sent. A test usually scripts the fake, makes one call
// through `get`, `exchange` or `streamGet`, and then looks at the result and at what the server
// recorded. Failures are caught as exception chains, in which the transport or cancellation error
// is searched for by type. Where a request must be refused before it is sent, the fake's request
// list has to stay empty.
Result get(const Client& c, std::string_view path) { return c.exchange("GET", path, {}, {}, {}, ""); }

TEST(ClientURL, JoinsBaseAndPathWithOneSlashAndSortedQuery) {
  FakePlatform fake;
  struct Case {
    std::string base;
    std::string path;
    Query query;
    std::string wantTarget;
  };
  // All trailing slashes of the base are dropped while its own path is kept, so "/v2/" and
  // "/api-n/me" join to "/v2/api-n/me". Query keys are sorted, which puts "since" before "tail"
  // although it was given second.
  const Case cases[] = {
      {fake.baseURL(), "/api-n/me", {}, "/api-n/me"},
      {fake.baseURL() + "/", "/api-n/me", {}, "/api-n/me"},
      {fake.baseURL() + "///", "/api-n/me", {}, "/api-n/me"},
      {fake.baseURL() + "/v2/", "/api-n/me", {}, "/v2/api-n/me"},
      {fake.baseURL(), "/api-n/me", {{"tail", "5"}, {"since", "5m"}}, "/api-n/me?since=5m&tail=5"},
      {fake.baseURL(), "/api-n/me", {{"q", "a b/c&d=é"}}, "/api-n/me?q=a+b%2Fc%26d%3D%C3%A9"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    Client client(c.base, "tok");
    client.exchange("GET", c.path, c.query, {}, {}, "");
    EXPECT_EQ(fake.lastRequest().target, c.wantTarget) << c.base;
    // An empty query must not leave a bare "?" behind, which the target check alone would not
    // explain as clearly.
    EXPECT_EQ(fake.lastRequest().hasQuery, !c.query.empty()) << c.base;
  }
  EXPECT_EQ(Client(fake.baseURL() + "//", "").baseURL(), fake.baseURL());
}

// Every status comes back; the transport judges none of them.
TEST(ClientAnswers, EveryStatusIsReturnedWithItsBody) {
  FakePlatform fake;
  // The 302 is returned and not followed. A 204 answer has no body by the HTTP rules, so the fake
  // is given none for it.
  for (int status : {200, 204, 302, 404, 500, 504}) {
    fake.fail("GET", "/x", status, status == 204 ? "" : "body " + std::to_string(status));
    Result r = get(Client(fake.baseURL(), ""), "/x");
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, status == 204 ? "" : "body " + std::to_string(status));
  }
}

TEST(ClientHeaders, TokenGoesUnderTheNamedHeaderOnly) {
  struct Case {
    std::string header;
    std::string prefix;
    std::string wantLine;  // empty: no token header at all
  };
  // Without a header name the token is not sent at all, even though the client has one. The prefix
  // is put in front as it stands, including its space.
  const Case cases[] = {
      {"", "", ""},
      {"Authorization", "Bearer ", "Authorization: Bearer s3cret"},
      {"PRIVATE-TOKEN", "", "PRIVATE-TOKEN: s3cret"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the lines read below belong to this request alone.
    FakeRawHTTP raw;
    get(Client(raw.baseURL(), "s3cret", {.tokenHeader = c.header, .tokenPrefix = c.prefix}), "/p");
    auto lines = raw.headerLines();
    if (c.wantLine.empty()) {
      // Looks for the token's value in every line, so it would also be found under an unexpected
      // header name.
      EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.find("s3cret") != std::string::npos; }));
    } else {
      EXPECT_TRUE(hasLine(lines, c.wantLine)) << c.wantLine;
    }
    EXPECT_TRUE(hasLine(lines, "Accept: application/json"));
  }
}

TEST(ClientHeaders, ExtraHeadersAreCanonicalAndReplace) {
  FakeRawHTTP raw;
  Client client(raw.baseURL(), "t");
  // Names are compared and sent in canonical form, so "accept" replaces the default Accept header
  // instead of adding a second one. An extra header with an empty value is left out.
  client.exchange("PUT", "/p", {}, std::string("x"),
                  {{"x-file-modified-at", "2024-05-01T10:20:30Z"}, {"accept", "text/html"}, {"X-Skipped", ""}},
                  "application/octet-stream");
  auto lines = raw.headerLines();
  EXPECT_TRUE(hasLine(lines, "X-File-Modified-At: 2024-05-01T10:20:30Z"));
  EXPECT_TRUE(hasLine(lines, "Accept: text/html"));
  EXPECT_FALSE(hasLine(lines, "Accept: application/json"));
  EXPECT_FALSE(hasHeader(lines, "X-Skipped"));
  // An Expect header would make the client wait for an interim answer before it sends the body.
  EXPECT_FALSE(hasHeader(lines, "Expect"));
  EXPECT_TRUE(hasLine(lines, "Content-Type: application/octet-stream"));
}

TEST(ClientHeaders, LineBreaksInValuesAreRefusedWithoutShowingThem) {
  FakeRawHTTP raw;
  // The line break would end the header and start a second one. The error names the header but not
  // the value, because the value is a token.
  auto err = thrownBy([&] { get(Client(raw.baseURL(), "abc\r\nX-Evil: 1", {.tokenHeader = "Authorization"}), "/p"); });
  EXPECT_EQ(errorMessage(err), "invalid value for request header Authorization");
  EXPECT_TRUE(raw.requests().empty());
}

TEST(ClientHeaders, MalformedExtraHeaderNamesAreRefused) {
  FakeRawHTTP raw;
  Client client(raw.baseURL(), "t");
  // A colon, a line break and a space: each would change how the header line is read, so the name
  // is refused before a connection sees it.
  for (const char* name : {"X-A: b", "X-A\r\nX-B", "X A"}) {
    auto err = thrownBy([&] { client.exchange("GET", "/p", {}, {}, {{name, "v"}}, ""); });
    EXPECT_EQ(errorMessage(err).rfind("invalid request header name ", 0), 0u) << errorMessage(err);
  }
  EXPECT_TRUE(raw.requests().empty());
}

TEST(ClientURL, QueryAndPathEscaping) {
  struct Case {
    std::string in;
    std::string alsoKept;
    std::string wantQuery;
    std::string wantSegment;
  };
  // The second column lists characters that a path segment may keep. In the third row they stay in
  // the segment, while the query form still escapes them. A space becomes "+" in a query but "%20"
  // in a path. The NUL row gives its length because a plain literal would end at the NUL.
  const Case cases[] = {
      {"plain-Text_1.~", "", "plain-Text_1.~", "plain-Text_1.~"},
      {"a b/c?d#e", "", "a+b%2Fc%3Fd%23e", "a%20b%2Fc%3Fd%23e"},
      {"x@y:z=1&2+3$", "$&+:=@", "x%40y%3Az%3D1%262%2B3%24", "x@y:z=1&2+3$"},
      {"é\n%", "", "%C3%A9%0A%25", "%C3%A9%0A%25"},
      {std::string("nul\0", 4), "", "nul%00", "nul%00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(queryEscape(c.in), c.wantQuery) << c.in;
    EXPECT_EQ(pathSegment(c.in, c.alsoKept), c.wantSegment) << c.in;
    // Decoding must undo the query form exactly, including NUL and bytes outside ASCII.
    EXPECT_EQ(queryUnescape(c.wantQuery), c.in) << c.wantQuery;
  }
  // Escapes that are not two hexadecimal digits stay as they are.
  const std::pair<std::string, std::string> loose[] = {
      {"%zz&%4", "%zz&%4"}, {"100%", "100%"}, {"a%2b%2B+", "a++ "}, {"%%41", "%A"}};
  for (const auto& [in, want] : loose) EXPECT_EQ(queryUnescape(in), want) << in;
}

TEST(ClientHeaders, CanonicalHeaderKey) {
  // The first letter and each letter after a hyphen become capitals and the others small. A name
  // with a space is not a valid header name and comes back unchanged.
  EXPECT_EQ(canonicalHeaderKey("x-file-modified-at"), "X-File-Modified-At");
  EXPECT_EQ(canonicalHeaderKey("CONTENT-TYPE"), "Content-Type");
  EXPECT_EQ(canonicalHeaderKey("x-api-key"), "X-Api-Key");
  EXPECT_EQ(canonicalHeaderKey("bad name"), "bad name");
}

TEST(ClientStreamBody, IsSentChunkedAsItIsRead) {
  FakePlatform fake;
  fake.route("PUT", "/upload", [](const testing::FakeRequest& r, FakeState&) {
    return testing::FakeResponse::json(json::Object{{"size", static_cast<int64_t>(r.req.body.size())}});
  });
  std::string content(200000, 'x');
  // One odd byte among equal ones, so that pieces sent in the wrong order or shifted would show in
  // the comparison.
  content[12345] = 'y';
  Client client(fake.baseURL(), "t");
  Result answer =
      client.exchange("PUT", "/upload", {}, RequestBody::stream(std::make_unique<std::istringstream>(content)), {},
                      "application/octet-stream");
  EXPECT_EQ(answer.body, R"({"size":200000})");
  auto rec = fake.lastRequest();
  EXPECT_EQ(rec.body, content);
  // The length of a stream is not known in advance, so the body goes out in chunks and no
  // Content-Length may be sent.
  EXPECT_EQ(rec.header("Transfer-Encoding").value_or(""), "chunked");
  EXPECT_FALSE(rec.header("Content-Length").has_value());
}

TEST(ClientErrors, SlowAnswerTimesOutAsATransportError) {
  FakePlatform fake;
  // The delay is far longer than the 300 ms allowed, so a slow test machine does not change the
  // outcome.
  fake.delay("GET", "/api-n/me", 30s);
  Client client(fake.baseURL(), "t", {.timeout = 300ms});
  auto err = thrownBy([&] { get(client, "/api-n/me"); });
  const auto* t = findInChain<TransportError>(err);
  ASSERT_NE(t, nullptr) << errorMessage(err);
  EXPECT_TRUE(t->timedOut());
  EXPECT_EQ(errorMessage(err), "GET " + fake.baseURL() + "/api-n/me: timed out after 300ms");
  // The default is read from a fresh options object, so a change to it shows up here.
  EXPECT_EQ(ClientOptions{}.timeout, 60s);
}

TEST(ClientErrors, RefusedConnectionNamesHostAndReason) {
  std::string base;
  {
    // The server lives only inside this block. Its address stays behind as a port on which nothing
    // is expected to listen.
    FakePlatform gone;
    base = gone.baseURL();
  }
  auto err = thrownBy([&] { get(Client(base, "secret-token", {.tokenHeader = "X-Token"}), "/api-n/me"); });
  const auto* t = findInChain<TransportError>(err);
  ASSERT_NE(t, nullptr) << errorMessage(err);
  EXPECT_FALSE(t->timedOut());
  std::string msg = errorMessage(err);
  EXPECT_EQ(msg.rfind("GET " + base + "/api-n/me: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("127.0.0.1"), std::string::npos) << msg;
  // Leaves out the first letter so that both "Connect" and "connect" match.
  EXPECT_NE(msg.find("onnect"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("secret-token"), std::string::npos) << msg;
}

TEST(ClientErrors, UntrustedCertificateIsRefused) {
  // The client is not told to trust this server's certificate, so the handshake fails and neither
  // the request nor the token is sent.
  FakePlatform fake({.https = true});
  auto err = thrownBy([&] { get(Client(fake.baseURL(), "secret-token"), "/api-n/me"); });
  const auto* t = findInChain<TransportError>(err);
  ASSERT_NE(t, nullptr) << errorMessage(err);
  EXPECT_NE(t->reason().find("certificate"), std::string::npos) << t->reason();
  EXPECT_TRUE(fake.requests().empty());

  // Streams check certificates the same way.
  auto streamErr = thrownBy([&] { Client(fake.baseURL(), "t").streamGet(CancelToken(), "/x", {}, "text/plain"); });
  ASSERT_NE(findInChain<TransportError>(streamErr), nullptr) << errorMessage(streamErr);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(ClientConcurrency, OneClientServesSeveralThreads) {
  FakePlatform fake;
  fake.withState([](FakeState& s) { s.me = json::parse(R"({"id":5})"); });
  Client client(fake.baseURL(), "t", {.tokenHeader = "X-API-Key"});
  // Atomic because six threads count at once; 6 threads with 10 requests each make the 60 expected
  // below.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (get(client, "/api-n/me").status == 200) ++ok;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 60);
  EXPECT_EQ(fake.requests().size(), 60u);
}

TEST(ClientConnections, SequentialRequestsReuseOneConnectionUnlessFreshOnesAreAsked) {
  FakePlatform fake;
  Client client(fake.baseURL(), "t");
  get(client, "/a");
  get(client, "/b");
  Client copy = client;  // copies share the connections too
  get(copy, "/c");
  get(client.withFreshConnections(), "/d");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // Makes sure a port was recorded at all; if they were all 0, the equal ports below would prove
  // nothing.
  EXPECT_GT(reqs[0].remotePort, 0);
  // The client's port stands for the connection: the same port means it was reused, and another
  // port means a new one was opened.
  EXPECT_EQ(reqs[1].remotePort, reqs[0].remotePort);
  EXPECT_EQ(reqs[2].remotePort, reqs[0].remotePort);
  EXPECT_NE(reqs[3].remotePort, reqs[0].remotePort);
}

// ---- limits ----

// A stream whose server never sends its headers fails after the request
// time-out, measured on the client's clock (here one that jumps 10 s at
// every look), instead of waiting for ever.
TEST(ClientLimits, StreamHeadersMustComeWithinTheTimeout) {
  SilentListener server;
  // Shared and captured by value, so the time lives as long as the clock function in the client.
  // Each look adds 10 s, so the 60 s limit is passed after a few looks without a real minute's
  // wait.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  Client client(server.baseURL(), "t", {.timeout = 60s, .monotonic = [now] {
                                          *now += 10s;
                                          return *now;
                                        }});
  auto err = thrownBy([&] { client.streamGet(CancelToken(), "/logs", {}, "application/x-ndjson"); });
  const auto* t = findInChain<TransportError>(err);
  ASSERT_NE(t, nullptr) << errorMessage(err);
  EXPECT_TRUE(t->timedOut());
  EXPECT_EQ(errorMessage(err), "GET " + server.baseURL() + "/logs: timed out after 60s waiting for the answer");
}

TEST(ClientLimits, AnswersOverTheLimitAreRefusedOrCut) {
  FakePlatform fake;
  fake.route("GET", "/big", [](const testing::FakeRequest&, FakeState&) {
    testing::FakeResponse r;
    r.body = std::string(4096, 'x');
    return r;
  });
  // Eight pieces of 1024 bytes make 8192 with no length given up front, so the limit can take
  // effect only while the body is being read.
  fake.route("GET", "/chunked", [](const testing::FakeRequest&, FakeState&) {
    testing::FakeResponse r;
    r.stream = [](testing::FakeStream& out) {
      for (int i = 0; i < 8; ++i) out.write(std::string(1024, 'y'));
    };
    return r;
  });
  Client client(fake.baseURL(), "t", {.maxBody = 2048});
  // With a declared length and without one (chunked).
  for (const char* path : {"/big", "/chunked"}) {
    // `maxBody` is a hard limit that ends in an error, while `maxResponseBytes` just stops
    // reading. At 100 the cut comes before the hard limit of 2048 is reached.
    auto err = thrownBy([&] { get(client, path); });
    EXPECT_EQ(errorMessage(err), "GET " + fake.baseURL() + path + ": answer too large (over 2048 bytes)") << path;
    // A cut instead: the start of the answer, and no error.
    Result cut = get(Client(fake.baseURL(), "t", {.maxBody = 2048, .maxResponseBytes = 100}), path);
    EXPECT_EQ(cut.status, 200) << path;
    EXPECT_EQ(cut.body.size(), 100u) << path;
  }
  // The limit itself is still allowed: 4096 bytes pass a limit of 4096.
  EXPECT_EQ(get(Client(fake.baseURL(), "t", {.maxBody = 4096}), "/big").body.size(), 4096u);
  EXPECT_EQ(ClientOptions{}.maxBody, size_t{64} << 20);
}

TEST(ClientLimits, PlainHTTPOnlyToLoopback) {
  // Plain HTTP is accepted for localhost in any letter case, for the IPv6 loopback and for 127.x
  // addresses besides 127.0.0.1. HTTPS is accepted for any host here.
  for (const char* url : {"http://127.0.0.1:8080", "http://localhost", "HTTP://LOCALHOST:1/api", "http://[::1]:9",
                          "http://127.1.2.3", "https://api.example.com", "https://10.0.0.1"}) {
    EXPECT_NO_THROW(requireSecureBaseURL(url)) << url;
    EXPECT_NO_THROW(Client(url, "t")) << url;
  }
  for (const char* url : {"http://remote-host", "http://api.example.com/", "HTTP://Example.COM:80",
                          "http://10.0.0.1:8080", "http://localhost.example.com"}) {
    EXPECT_THROW(requireSecureBaseURL(url), Error) << url;
    EXPECT_THROW(Client(url, "t"), Error) << url;
  }
}

// ---- streams ----

TEST(ClientStreams, ReadLinesUntilTheEndWithTheAskedAcceptHeader) {
  FakePlatform fake;
  fake.route("GET", "/lines", [](const testing::FakeRequest&, FakeState&) {
    testing::FakeResponse r;
    // The word "two" is split over two writes, so lines must be put together across pieces. A "\r"
    // before the line end is dropped, an empty line is kept, and the text after the last line
    // break still counts as a line.
    r.stream = [](testing::FakeStream& out) {
      out.write("one\r\ntw");
      out.write("o\n\nlast");
    };
    return r;
  });
  // The client is a temporary that is gone after this statement, so the stream must itself keep
  // alive what it needs for the reads below.
  auto stream = Client(fake.baseURL(), "tok", {.tokenHeader = "X-Token"})
                    .streamGet(CancelToken(), "/lines", {{"n", "1"}}, "application/x-ndjson");
  EXPECT_EQ(stream->status(), 200);
  std::vector<std::string> lines;
  std::string line;
  while (stream->readLine(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last"}));
  auto rec = fake.lastRequest();
  EXPECT_EQ(rec.target, "/lines?n=1");
  EXPECT_EQ(rec.header("Accept").value_or(""), "application/x-ndjson");
  EXPECT_EQ(rec.header("X-Token").value_or(""), "tok");
}

TEST(ClientStreams, ErrorAnswersAreReadWholeBeforeReturning) {
  FakePlatform fake;
  fake.fail("GET", "/gone", 410, "no more");
  auto stream = Client(fake.baseURL(), "t").streamGet(CancelToken(), "/gone", {}, "text/plain");
  EXPECT_EQ(stream->status(), 410);
  // The body of an error answer is ready at once, without any call to `readLine`.
  EXPECT_EQ(stream->errorBody(), "no more");
}

TEST(ClientStreams, CancelledTokenSendsNothing) {
  FakePlatform fake;
  CancelToken cancel;
  // Cancelled before the call, so the request must fail with the cancellation error and never
  // reach the server.
  cancel.cancel();
  auto err = thrownBy([&] { Client(fake.baseURL(), "t").streamGet(cancel, "/x", {}, "text/plain"); });
  EXPECT_NE(findInChain<CancelledError>(err), nullptr);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(ClientStreams, LongLinesAreAnError) {
  FakePlatform fake;
  fake.route("GET", "/long", [](const testing::FakeRequest&, FakeState&) {
    testing::FakeResponse r;
    // The second line has 70 * 1024 = 71680 bytes, over the limit of 65536. The first is short,
    // which shows that the limit holds for a single line and that the error comes from the read
    // that meets it, not from opening the stream.
    r.stream = [](testing::FakeStream& out) {
      out.write(std::string(100, 'a') + "\r\n");
      out.write(std::string(70 * 1024, 'b') + "\n");
    };
    return r;
  });
  auto stream = Client(fake.baseURL(), "t").streamGet(CancelToken(), "/long", {}, "text/plain");
  std::string line;
  ASSERT_TRUE(stream->readLine(line));
  EXPECT_EQ(line, std::string(100, 'a'));
  auto err = thrownBy([&] { stream->readLine(line); });
  EXPECT_EQ(errorMessage(err), "read stream: line longer than 65536 bytes");
}

}  // namespace
}  // namespace dz::http
