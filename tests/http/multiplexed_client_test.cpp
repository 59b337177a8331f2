// The multiplexed client: many threads' requests as HTTP/2 streams of one
// connection, or over a few reused HTTP/1.1 connections; cancellation and
// lost connections as the plain client reports them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "http/client.hpp"
#include "support/expect.hpp"
#include "support/fake_h2_server.hpp"
#include "support/fake_platform.hpp"

namespace dz::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeH2Server;
using testing::FakePlatform;
using testing::H2Answer;
using testing::H2Request;
using testing::thrownBy;

// Checks the client that shares connections among threads, over HTTP/2 with one fake server and
// over HTTP/1.1 with another. A plain client is built first and turned into a multiplexed one by
// `multiplexed`, whose argument bounds the transfers side by side; threads then call it at the
// same time. The servers can hold their answers until a set number of requests has arrived, which
// proves real concurrency without relying on timing. Counts of connections, open streams and
// client ports show how the requests were spread, and failures are looked up by type as with the
// plain client.
Result get(const Client& c, std::string_view path) { return c.exchange("GET", path, {}, {}, {}, ""); }

// The string stream holds its own copy of the content, and each call makes a new one, so threads
// do not share a read position.
Result put(const Client& c, std::string_view path, const std::string& content) {
  return c.exchange("PUT", path, {}, RequestBody::stream(std::make_unique<std::istringstream>(content)), {},
                    "application/octet-stream");
}

// Runs `f(i)` on `n` threads at once and joins them all.
template <class F>
void onThreads(size_t n, F f) {
  // The threads refer to `f` on this stack frame, which is sound because all are joined before the
  // return; `i` changes in the loop and is therefore copied.
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) threads.emplace_back([&f, i] { f(i); });
  for (auto& t : threads) t.join();
}

// Options that trust the HTTP/2 fake's certificate.
ClientOptions trusting(const FakeH2Server& fake, ClientOptions o = {}) {
  // The options come in by value, so a caller's time-out or body limit is kept and only the
  // certificate is added.
  o.caCertificates = fake.certificate();
  return o;
}

TEST(MultiplexedClient, ConcurrentRequestsToAnHTTP2ServerAreStreamsOfOneConnection) {
  constexpr size_t kN = 8;
  // No answer goes out before all eight requests are in: only streams
  // side by side on the connections open get that far.
  FakeH2Server fake([](const H2Request& r) { return H2Answer{.status = 201, .body = "got " + r.body}; },
                    {.holdUntil = kN});
  const Client client = Client(fake.baseURL(), "t", trusting(fake)).multiplexed(kN);
  // Sized in advance so that each thread writes to its own element and no lock is needed.
  std::vector<Result> results(kN);
  onThreads(kN, [&](size_t i) { results[i] = put(client, "/f/" + std::to_string(i), "body " + std::to_string(i)); });
  for (size_t i = 0; i < kN; ++i) {
    EXPECT_EQ(results[i].status, 201);
    // Each answer repeats its request's body, so a mix-up between streams would show here.
    EXPECT_EQ(results[i].body, "got body " + std::to_string(i));
  }
  EXPECT_EQ(fake.connections(), 1u);
  EXPECT_EQ(fake.peakOpenStreams(), kN);

  // Later requests take the same connection.
  onThreads(kN, [&](size_t i) { results[i] = get(client, "/again"); });
  EXPECT_EQ(fake.connections(), 1u);
  auto reqs = fake.requests();
  // Two rounds of 8 make 16 requests, all on the first connection.
  ASSERT_EQ(reqs.size(), 2 * kN);
  for (const auto& r : reqs) EXPECT_EQ(r.connection, 1);
  EXPECT_EQ(reqs[0].header("user-agent").value_or("").rfind("dorezuze/", 0), 0u);
}

TEST(MultiplexedClient, HTTP1ServerGetsAtMostNConnectionsEachReused) {
  constexpr size_t kConnections = 3;
  constexpr int kThreads = 6, kEach = 4;
  FakePlatform fake;
  // Requests being answered at once, the most seen; the first three are
  // held until all three are in, so three connections must be open.
  std::mutex mu;
  std::condition_variable cv;
  size_t seen = 0, inFlight = 0, peak = 0;
  testing::Fault gate;
  gate.times = -1;
  // Counts a request as in flight from here until the route handler below takes it off again. The
  // highest count is therefore the number of requests the client had open at once.
  gate.before = [&](const testing::RecordedRequest&) {
    std::unique_lock lock(mu);
    ++seen;
    peak = std::max(peak, ++inFlight);
    cv.notify_all();
    // Waiting releases the lock, so the other requests can come in and be counted. `seen` never
    // falls, so later requests pass straight through. The 20 s bound turns missing connections
    // into a failed check instead of a hang.
    if (seen <= kConnections) cv.wait_for(lock, 20s, [&] { return seen >= kConnections; });
  };
  fake.inject("GET", "/x", gate);
  fake.route("GET", "/x", [&](const testing::FakeRequest&, testing::FakeState&) {
    std::lock_guard lock(mu);
    // Taken off before the answer is returned, so a client cannot send its next request while the
    // old one is still counted.
    --inFlight;
    return testing::FakeResponse::text(200, "x");
  });
  const Client client = Client(fake.baseURL(), "t").multiplexed(kConnections);
  std::atomic<int> ok{0};
  onThreads(kThreads, [&](size_t) {
    for (int i = 0; i < kEach; ++i)
      if (get(client, "/x").status == 200) ++ok;
  });
  EXPECT_EQ(ok.load(), kThreads * kEach);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(peak, kConnections);
  }
  // The fake ends a connection after five requests; the others are kept.
  std::set<int> ports;
  for (const auto& r : fake.requests()) ports.insert(r.remotePort);
  // 6 threads with 4 requests each make 24, so at most 12 ports are allowed. This leaves room for
  // connections the server ends but would fail with a new one per request.
  EXPECT_LE(ports.size(), static_cast<size_t>(kThreads * kEach / 2));
}

TEST(MultiplexedClient, CancellingEndsEveryTransferInFlight) {
  constexpr size_t kN = 4;
  // Answers would come only after 20 s.
  FakeH2Server fake(nullptr, {.holdUntil = 1000});
  CancelToken cancel;
  const Client client = Client(fake.baseURL(), "t", trusting(fake)).cancellableBy(cancel, 1 << 20).multiplexed(kN);
  std::vector<std::exception_ptr> errors(kN);
  std::thread canceller([&] {
    // Cancels only after the server has all four requests; an earlier cancel could stop some
    // before they were sent.
    EXPECT_TRUE(fake.waitForRequests(kN, 20s));
    cancel.cancel();
  });
  // The exception is caught inside the thread, because one that leaves a thread's function ends
  // the whole program.
  onThreads(kN, [&](size_t i) { errors[i] = thrownBy([&] { get(client, "/held"); }); });
  canceller.join();
  for (const auto& e : errors) EXPECT_TRUE(chainHas<CancelledError>(e)) << errorMessage(e);
  EXPECT_TRUE(chainHas<CancelledError>(thrownBy([&] { get(client, "/later"); })));
  // The count is still four, so the request made after the cancel did not reach the server.
  EXPECT_EQ(fake.requests().size(), kN);
}

TEST(MultiplexedClient, DroppedConnectionIsALostConnection) {
  FakeH2Server h2([](const H2Request&) { return H2Answer{.dropConnection = true}; });
  FakePlatform h1;
  testing::Fault drop;
  drop.dropConnection = true;
  h1.inject("PUT", "/f", drop);
  struct Case {
    const char* name;
    Client client;
  };
  // The same PUT over both protocols; callers must be able to tell a lost connection from a
  // time-out in the same way for each.
  const Case cases[] = {
      {"HTTP/2", Client(h2.baseURL(), "t", trusting(h2)).multiplexed(4)},
      {"HTTP/1.1", Client(h1.baseURL(), "t").multiplexed(4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = thrownBy([&] { put(c.client, "/f", "content"); });
    const auto* t = findInChain<TransportError>(err);
    ASSERT_NE(t, nullptr) << errorMessage(err);
    EXPECT_TRUE(t->connectionLost()) << errorMessage(err);
    EXPECT_FALSE(t->timedOut());
  }
}

TEST(MultiplexedClient, KeepsTimeoutBodyLimitAndRetryAfter) {
  FakeH2Server fake([](const H2Request& r) {
    // 2000 bytes against the limit of 1000 set below. Other paths get a 503, which comes back as a
    // result with its Retry-After text and not as an error.
    if (r.path == "/big") return H2Answer{.body = std::string(2000, 'b')};
    return H2Answer{.status = 503, .body = "{}", .headers = {{"Retry-After", "7"}}};
  });
  const Client client = Client(fake.baseURL(), "t", trusting(fake, {.maxBody = 1000})).multiplexed(2);
  Result busy = get(client, "/busy");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.retryAfter, "7");
  EXPECT_EQ(errorMessage(thrownBy([&] { get(client, "/big"); })),
            "GET " + fake.baseURL() + "/big: answer too large (over 1000 bytes)");

  // One request never meets the count of 1000, so the 300 ms time-out ends it first.
  FakeH2Server silent(nullptr, {.holdUntil = 1000});
  auto err = thrownBy(
      [&] { get(Client(silent.baseURL(), "t", trusting(silent, {.timeout = 300ms})).multiplexed(2), "/slow"); });
  const auto* t = findInChain<TransportError>(err);
  ASSERT_NE(t, nullptr) << errorMessage(err);
  EXPECT_TRUE(t->timedOut());
  EXPECT_EQ(errorMessage(err), "GET " + silent.baseURL() + "/slow: timed out after 300ms");
}

}  // namespace
}  // namespace dz::http
