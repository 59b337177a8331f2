// `pages push` with several uploads in flight: the printed order, the
// first failure, transient refusals tried again, and Ctrl+C.
#include <condition_variable>
#include <mutex>
#include <set>

#include "pages_fixture.hpp"
#include "support/binary_child.hpp"

namespace dz::testing {
namespace {

using namespace std::chrono_literals;

// A route pattern, so one rule on the fake covers the upload of whichever file is sent. Tests that
// need a fault on a single file spell out its path instead.
constexpr const char* kFiles = "/api-n/7/pages/70/files/{file}";

class PushParallel : public PagesTest {
 protected:
  void SetUp() override {
    seedSite();
    bind(7, 70, "site");
  }

  // Lists the file part of each recorded PUT, still percent-encoded, in the order the fake
  // recorded them. A retried upload appears once per attempt, so the size counts attempts and not
  // files.
  std::vector<std::string> putPaths() const {
    std::vector<std::string> out;
    for (const auto& r : fx.fake.requests())
      if (r.method == "PUT") out.push_back(r.path.substr(std::string("/api-n/7/pages/70/files/").size()));
    return out;
  }
};

TEST_F(PushParallel, LinesComeInWalkOrderWhateverOrderTheAnswersTakeAndTheBodiesAreWhole) {
  for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt"}) fx.project().write(f, std::string(f) + "-content");
  // The first file's answer waits until every other upload has arrived,
  // so it is answered last.
  std::mutex mu;
  std::condition_variable arrived;
  std::set<std::string> seen;
  Fault gate;
  // One injected gate has to see all four uploads; if it ran for the first alone, seen would never
  // grow to four.
  gate.times = -1;
  gate.before = [&](const RecordedRequest& r) {
    std::unique_lock lock(mu);
    seen.insert(r.path);
    arrived.notify_all();
    // Waiting gives up the mutex, which lets the other handlers record their paths and wake this
    // one. The time limit keeps the test from hanging when four uploads are never in flight
    // together.
    if (r.path.ends_with("/a.txt")) arrived.wait_for(lock, 20s, [&] { return seen.size() == 4; });
  };
  fx.fake.inject("PUT", kFiles, gate);
  auto r = fx.run({"pages", "push"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out,
                       "==> Uploading files to page\n"
                       "    [1/4] a.txt\n    [2/4] b.txt\n    [3/4] c.txt\n    [4/4] d.txt\n\n"))
      << r.out;
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.size(), 4u);
  }
  auto stored = fx.fake.withState([](FakeState& st) { return st.pages.files[70]; });
  for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt"}) EXPECT_EQ(stored[f].content, std::string(f) + "-content");
}

TEST_F(PushParallel, FirstFailureInWalkOrderStopsThePushAfterThoseInFlight) {
  for (int i = 0; i < 20; ++i) fx.project().write(fmt::format("f{:02}.txt", i), "x");
  // Exists on the page but not locally, so --delete has something to remove and the empty DELETE
  // list at the end proves that the failure came first.
  fx.fake.withState([](FakeState& s) { s.pages.addFile(70, "old.txt", "o", "2024-01-01T00:00:00Z"); });
  fx.fake.fail("PUT", "/api-n/7/pages/70/files/f02.txt", 507, R"({"error":"quota exceeded"})");
  // With two uploads at once f03 may already be running when f02 fails, so both errors can occur.
  // The one reported must be f02's, the earlier in walk order.
  fx.fake.fail("PUT", "/api-n/7/pages/70/files/f03.txt", 400, R"({"error":"later failure"})");
  auto r = fx.run({"pages", "push", "--delete", "--parallel", "2"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, "    [1/20] f00.txt\n    [2/20] f01.txt\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "[3/20]")) << r.out;
  EXPECT_FALSE(contains(r.out, "synchronized"));
  EXPECT_TRUE(contains(r.err, "dorezuze: upload f02.txt: api: /api-n/7/pages/70/files/f02.txt returned 507: "))
      << r.err;
  // f02 failed while at most one other upload was running: nothing new
  // started after it.
  EXPECT_LE(putPaths().size(), 4u) << ::testing::PrintToString(putPaths());
  EXPECT_TRUE(fx.fake.requests("DELETE", "/api-n/7/pages/70/files").empty());
}

TEST_F(PushParallel, TransientFailuresAreTriedAgainWithBackoff) {
  struct Case {
    const char* name;
    Fault fault;
    // Attempts, not files: two faults followed by a success make 3.
    int putsOfA;
    int exitCode;
    // The sum of the pauses between attempts. They double from one second: two failures wait 1 + 2
    // = 3 s, and four failures wait 1 + 2 + 4 = 7 s because nothing follows the last attempt.
    std::chrono::seconds waited;
    const char* error;  // part of stderr; empty when it succeeds
  };
  // Builds a fault that answers the next `times` uploads with the given code. The answer has to be
  // set before its headers, which are reached through it.
  auto status = [](int code, int times, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Fault f;
    f.answer = FakeResponse::error(code, "busy");
    f.answer->headers = std::move(headers);
    f.times = times;
    return f;
  };
  Fault drop;
  drop.dropConnection = true;
  drop.times = 2;
  // Retry-After replaces the computed pause: 7 gives 7 s instead of 1 s, and 3600 is cut to 30 s.
  // The fourth 503 is final, while 400 and 413 end the push on the first attempt.
  const Case cases[] = {
      {"503 twice", status(503, 2), 3, 0, 3s, ""},
      {"502 once", status(502, 1), 2, 0, 1s, ""},
      {"504 once", status(504, 1), 2, 0, 1s, ""},
      {"Retry-After", status(429, 1, {{"Retry-After", "7"}}), 2, 0, 7s, ""},
      {"Retry-After capped", status(503, 1, {{"Retry-After", "3600"}}), 2, 0, 30s, ""},
      {"reset connection", drop, 3, 0, 3s, ""},
      {"503 every time", status(503, 4), 4, 1, 7s,
       "dorezuze: upload a.txt: api: /api-n/7/pages/70/files/a.txt "
       "returned 503: "},
      {"400 is final", status(400, 1), 1, 1, 0s, "returned 400: "},
      {"413 is final", status(413, 1), 1, 1, 0s, "returned 413: "},
  };
  fx.project().write("a.txt", "a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // a.txt is not rewritten between cases, so a copy stored by an earlier success would count as
    // unchanged and the next case would send no PUT.
    fx.fake.withState([](FakeState& s) {
      s.pages.files.clear();
      s.pages.usage.clear();
    });
    fx.fake.clearRequests();
    fx.fake.inject("PUT", "/api-n/7/pages/70/files/a.txt", c.fault);
    const auto before = fx.clock->elapsed();
    auto r = fx.run({"pages", "push", "--parallel", "1"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(putPaths().size(), static_cast<size_t>(c.putsOfA));
    // The cast drops fractions of a second, and subtracting the earlier reading keeps the waits of
    // previous cases out of the sum.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(fx.clock->elapsed() - before), c.waited);
    if (*c.error) {
      EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    } else {
      EXPECT_TRUE(contains(r.out, "[1/1] a.txt")) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(PushParallel, ParallelIsBounded) {
  fx.project().write("a.txt", "a");
  // 0 and 65 lie just outside the two ends of the range; -3 shows that a value with a leading dash
  // still reaches the range check instead of being read as an option.
  for (const char* n : {"0", "65", "-3"}) {
    auto r = fx.run({"pages", "push", "--parallel", n});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, std::string("dorezuze: --parallel must be between 1 and 64, got ") + n + "\n");
  }
  EXPECT_TRUE(fx.fake.requests().empty());
}

TEST_F(PushParallel, CtrlCWithUploadsInFlightEndsThemAndExits130) {
  // Far more files than the eight upload slots, so plenty are still waiting when the signal
  // arrives.
  for (int i = 0; i < 40; ++i) fx.project().write(fmt::format("f{:02}.txt", i), "x");
  // Every upload hangs until the server stops.
  fx.fake.delay("PUT", kFiles, 10min, -1);
  // The push runs as its own process here, so SIGINT hits the program and not the test runner.
  BinaryChild child({"pages", "push", "--parallel", "8"}, fx.env(), fx.project().path());
  // Signalling before eight PUTs have arrived would leave slots free, and the exact count at the
  // end would depend on timing.
  ASSERT_TRUE(child.pumpUntil([&] { return putPaths().size() >= 8; }, 30s)) << child.out << child.err;
  child.signal(SIGINT);
  // 130 is the shell convention for death by a signal: 128 plus SIGINT's number, 2.
  ASSERT_EQ(child.wait(20s), 130) << child.out << child.err;
  EXPECT_FALSE(contains(child.out, "[1/40]")) << child.out;
  EXPECT_FALSE(contains(child.out, "synchronized"));
  EXPECT_EQ(putPaths().size(), 8u) << "no upload starts after Ctrl+C";
}

}  // namespace
}  // namespace dz::testing
