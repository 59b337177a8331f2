/*
 * Checks the usage messages that commands send to a collector: their exact JSON, their order, when
 * none may be sent, and what is stored in the configuration on the way. The Tracking tests run
 * whole commands against a fake platform and a fake collector. The TrackerTask tests call the
 * tracker directly and wait on the handle it returns, which lets them set a short deadline or save
 * the configuration while the tracker works. Member and visitor ids are cached in the
 * configuration, so a test that presets them skips the look-up.
 */
#include "tracker/tracker.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "config/config.hpp"
#include "support/cli_fixture.hpp"
#include "support/fake_site.hpp"

namespace dz::testing {
namespace {

using namespace std::chrono_literals;

// A well-formed version 4 id that matches kUUID; debug lines shorten it to 0b7c3f3e...e5f6.
const std::string kVisitor = "0b7c3f3e-1d2a-4c5b-9e8f-a1b2c3d4e5f6";
// Lower-case version 4 form: the third group starts with 4 and the fourth with 8, 9, a or b.
const std::regex kUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// shortID keeps the first eight and last four characters, but returns a string of twelve whole,
// since cutting would hide nothing. propKeys sorts the names. debugBody cuts 513 characters to 512
// and adds three dots.
TEST(TrackerHelpers, Formatting) {
  EXPECT_EQ(tracker::commandURL("dorezuze pages push"), "cli://dorezuze/pages/push");
  EXPECT_EQ(tracker::commandURL("dorezuze"), "cli://dorezuze");
  EXPECT_EQ(tracker::shortID(kVisitor), "0b7c3f3e...e5f6");
  EXPECT_EQ(tracker::shortID("abcdefghijkl"), "abcdefghijkl");
  EXPECT_EQ(tracker::propKeys(json::Object{{"b", 1}, {"a", 2}, {"c", 3}}), (std::vector<std::string>{"a", "b", "c"}));
  std::string a = tracker::newUUID(), b = tracker::newUUID();
  EXPECT_TRUE(std::regex_match(a, kUUID)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(tracker::debugBody("short", false), "short");
  EXPECT_EQ(tracker::debugBody(std::string(513, 'x'), true), std::string(512, 'x') + "...");
}

// A logged-in user whose runs report to a local collector.
class Tracking : public ::testing::Test {
 protected:
  // The blanks around the names are deliberate: the tests expect the cached name to be "Ada
  // Lovelace", trimmed and joined by one blank.
  void SetUp() override {
    collector.serve("/collect", "{}", 202);
    fixture.fake.withState([](FakeState& st) {
      st.me =
          json::Object{{"id", 42}, {"email", "ada@example.com"}, {"first_name", " Ada"}, {"last_name", "Lovelace "}};
    });
  }

  // Runs one command in the fixture's project, on its fake clock, with the collector as the usage
  // address. usageEvents is read at each call, so a test may change it between runs.
  CommandResult run(const std::vector<std::string>& args, Environment env) {
    CommandSetup setup;
    setup.env = std::move(env);
    setup.cwd = fixture.project().path();
    setup.clock = fixture.clock;
    ServiceAddresses a = unreachableAddresses();
    a.usageCollector = collector.baseURL() + "/collect";
    setup.addresses = a;
    setup.usageEvents = usageEvents;
    return runCommand(args, setup);
  }
  CommandResult run(const std::vector<std::string>& args) { return run(args, fixture.env()); }

  // Goes through config::Update with the fixture's environment, so it changes the same file that
  // the commands read.
  void editConfig(const std::function<void(config::Config&)>& f) { config::Update(fixture.env(), f); }

  // The collected messages with the session id replaced by "S".
  std::vector<std::string> messages(std::string* session = nullptr) const {
    std::vector<std::string> out;
    std::smatch m;
    const std::regex sessionRe("\"session_id\":\"([^\"]*)\"");
    for (const auto& r : collector.requests("/collect")) {
      std::string body = r.body;
      if (std::regex_search(body, m, sessionRe)) {
        EXPECT_TRUE(std::regex_match(m[1].str(), kUUID));
        if (session) {
          // An empty *session takes the first id found, and later messages must carry the same
          // one. Pass it only while the collector holds the messages of a single run, because each
          // run has its own session.
          if (session->empty()) *session = m[1];
          EXPECT_EQ(*session, m[1].str()) << "one session per call";
        }
        body = std::regex_replace(body, sessionRe, "\"session_id\":\"S\"");
      }
      out.push_back(body);
    }
    return out;
  }

  CommandFixture fixture;
  FakeSite collector;
  bool usageEvents = true;
};

// With nothing cached, the run looks the member up once, stores id and name, and makes a visitor
// id. One cached company adds a group message between identify and the command view. The quotes in
// its name check the JSON escaping.
TEST_F(Tracking, FirstRunCachesTheMemberAndVisitorThenSendsThreeMessages) {
  editConfig([](config::Config& c) { c.Companies = {{7, "Acme \"Ltd\"", "a@acme.test"}}; });
  auto r = run({"stacks", "targets"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fixture.fake.requests("GET", "/api-n/me").size(), 1u);
  auto cfg = fixture.readConfig();
  EXPECT_EQ(cfg.MemberID, 42);
  EXPECT_EQ(cfg.MemberName, "Ada Lovelace");
  ASSERT_TRUE(std::regex_match(cfg.VireoVisitorID, kUUID));
  const std::string v = cfg.VireoVisitorID;
  std::string session;
  // Whole strings are compared, so the order of the fields counts as well as their values. The
  // email is sent empty although the profile has one.
  EXPECT_EQ(messages(&session),
            (std::vector<std::string>{
                "{\"app_token\":\"\",\"visitor_id\":\"" + v +
                    "\",\"session_id\":\"S\",\"source\":\"cli\",\"type\":\"identify\",\"identity\":{\"id\":\"42\","
                    "\"email\":\"\",\"name\":\"Ada Lovelace\"}}",
                "{\"app_token\":\"\",\"visitor_id\":\"" + v +
                    "\",\"session_id\":\"S\",\"source\":\"cli\",\"type\":\"group\",\"group\":{\"id\":\"7\",\"name\":"
                    "\"Acme \\\"Ltd\\\"\"}}",
                "{\"app_token\":\"\",\"visitor_id\":\"" + v +
                    "\",\"session_id\":\"S\",\"source\":\"cli\",\"type\":\"cli\",\"url\":\"cli://dorezuze/stacks/"
                    "targets\",\"title\":\"dorezuze stacks targets\"}",
            }));
  auto req = collector.requests("/collect").at(0);
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("user-agent"), "dorezuze/1.0");
  EXPECT_FALSE(req.header("x-api-key"));
  EXPECT_FALSE(req.header("authorization"));

  // The next run reuses the cached member and visitor, with a new session.
  auto firstSession = session;
  // Serving the path again changes the reply but keeps the recorded requests, so the second run
  // brings the count from 3 to 6.
  collector.serve("/collect", "{}", 200);
  ASSERT_EQ(run({"stacks", "targets"}).exitCode, 0);
  auto all = messages();
  ASSERT_EQ(all.size(), 6u);
  // Equal once the session is masked, which shows that member and visitor came from the cache.
  EXPECT_EQ(all[3], all[0]);
  std::string second;
  auto reqs = collector.requests("/collect");
  EXPECT_EQ(reqs.size(), 6u);
  // Looks at the raw body, because messages() replaces the session id that has to differ here.
  EXPECT_EQ(reqs[3].body.find(firstSession), std::string::npos);
  EXPECT_EQ(fixture.readConfig().VireoVisitorID, v);
}

// With two companies cached a plain command cannot tell which one it concerns, so no group message
// goes out. The address and token from the environment replace the built-in ones.
TEST_F(Tracking, GroupOnlyForASingleCachedCompanyAndEnvironmentOverrides) {
  editConfig([](config::Config& c) {
    c.MemberID = 5;
    c.MemberName = "Bo";
    c.VireoVisitorID = kVisitor;
    c.Companies = {{1, "A", ""}, {2, "B", ""}};
  });
  FakeSite other;
  other.serve("/elsewhere", "", 204);
  auto env = fixture.env();
  env.set("VIREO_URL", other.baseURL() + "/elsewhere");
  env.set("VIREO_TOKEN", "0123456789abcdef0123456789abcdef");
  ASSERT_EQ(run({"completion", "bash"}, env).exitCode, 0);
  EXPECT_TRUE(collector.requests().empty());
  auto reqs = other.requests("/elsewhere");
  ASSERT_EQ(reqs.size(), 2u);  // identify and the command view, no group
  EXPECT_NE(reqs[0].body.find("\"app_token\":\"0123456789abcdef0123456789abcdef\",\"visitor_id\":\"" + kVisitor),
            std::string::npos);
  EXPECT_NE(reqs[1].body.find("\"type\":\"cli\",\"url\":\"cli://dorezuze/completion/bash\""), std::string::npos);
  EXPECT_TRUE(fixture.fake.requests().empty()) << "no member look-up when cached";

  // Empty values fall back to the built-in ones.
  env.set("VIREO_URL", "");
  // The collector had no requests until now; the two it gets are this run's identify and command
  // view.
  ASSERT_EQ(run({"completion", "bash"}, env).exitCode, 0);
  EXPECT_EQ(collector.requests("/collect").size(), 2u);
}

// Each case must leave no trace: no message, no member look-up and no new visitor id. Bare
// `completion` is exempt here, whereas `completion bash` in the test above is reported.
TEST_F(Tracking, NothingIsSentWhenOptedOutExemptOrSwitchedOff) {
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string dnt;
    bool events;
  } cases[] = {
      {"DO_NOT_TRACK=1", {"stacks", "targets"}, "1", true},
      {"DO_NOT_TRACK=true", {"stacks", "targets"}, "true", true},
      {"exempt version", {"version"}, "", true},
      {"exempt completion", {"completion"}, "", true},
      {"exempt login help", {"logout", "--help"}, "", true},
      {"bare help", {}, "", true},
      {"switched off", {"stacks", "targets"}, "", false},
  };
  for (const auto& c : cases) {
    usageEvents = c.events;
    auto env = fixture.env();
    // An empty dnt leaves DO_NOT_TRACK unset rather than setting it to an empty value.
    if (!c.dnt.empty()) env.set("DO_NOT_TRACK", c.dnt);
    auto r = run(c.args, env);
    EXPECT_EQ(r.exitCode, 0) << c.what << r.err;
    // The collector is not cleared between cases, so one stray message also fails the cases after
    // it; the first to fail is the one to look at.
    EXPECT_TRUE(collector.requests().empty()) << c.what;
    EXPECT_TRUE(fixture.fake.requests().empty()) << c.what;
    EXPECT_EQ(fixture.readConfig().VireoVisitorID, "") << c.what;
  }
}

// The tracker stores ids in the configuration, so this guards against it creating the file for a
// user who has none.
TEST_F(Tracking, WithoutAConfigurationNothingHappens) {
  std::filesystem::remove(fixture.configPath());
  auto r = run({"stacks", "targets"});
  EXPECT_TRUE(collector.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(fixture.configPath()));
}

// MemberName and Companies stay empty, which is why the lines below report name_present=false and
// a company count of 0.
TEST_F(Tracking, DebugLinesOnlyForExactlyOne) {
  editConfig([](config::Config& c) {
    c.MemberID = 5;
    c.VireoVisitorID = kVisitor;
  });
  for (const char* value : {"true", "yes", "0"}) {
    auto env = fixture.env();
    env.set("DEBUG_VIREO", value);
    EXPECT_EQ(run({"stacks", "targets"}, env).err, "") << value;
  }
  // A collector that refuses with a long body: the command still succeeds.
  collector.serve("/collect", std::string(600, 'e'), 500);
  auto env = fixture.env();
  env.set("DEBUG_VIREO", "1");
  auto r = run({"stacks", "targets"}, env);
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> lines;
  for (const auto& l : split(r.err, '\n'))
    if (!l.empty()) lines.push_back(l);
  // Stops the test before lines[0] to lines[2] are read from a list that is too short.
  ASSERT_GE(lines.size(), 8u) << r.err;
  // rfind with position 0 can match at the start alone, so this is a test for the prefix.
  for (const auto& l : lines) EXPECT_EQ(l.rfind("[vireo] ", 0), 0u) << l;
  EXPECT_EQ(lines[0], "[vireo] track command requested command=\"dorezuze stacks targets\" cfg=true api_client=true");
  EXPECT_EQ(lines[1], "[vireo] member info skipped reason=cached member_id=5");
  EXPECT_EQ(lines[2], "[vireo] visitor id reused visitor_id=0b7c3f3e...e5f6");
  EXPECT_NE(r.err.find("[vireo] track command identify member_id=5 name_present=false\n"), std::string::npos);
  EXPECT_NE(r.err.find("[vireo] track command group skipped cached_company_count=0\n"), std::string::npos);
  EXPECT_NE(
      r.err.find("[vireo] send response type=cli event=\"\" status=500 body=\"" + std::string(512, 'e') + "...\"\n"),
      std::string::npos);
}

// The collector holds back its answer, so the task can end early only through its own deadline of
// 300 ms. The 10 s given to waitClosed is just an upper bound, and the 3 s check leaves room for a
// slow machine.
TEST(TrackerTask, AnUnansweringCollectorEndsAtTheDeadline) {
  FakeSite collector;
  collector.stall("/collect", "", 10);
  TempDir home;
  Environment env;
  env.set("TALVO_CONFIG", (home / "config.json").string());
  env.set("DEBUG_VIREO", "1");
  config::Config cfg;
  cfg.APIToken = "t";
  // Member and visitor are preset so that identify is the first message and needs no look-up.
  cfg.MemberID = 1;
  cfg.VireoVisitorID = kVisitor;
  config::Save(env, cfg);
  std::ostringstream sink;
  tracker::Settings s;
  s.env = env;
  s.defaultEndpoint = collector.baseURL() + "/collect";
  s.deadline = 300ms;
  s.debug = std::make_shared<tracker::DebugOutput>(-1, &sink);
  auto started = std::chrono::steady_clock::now();
  auto done = tracker::TrackCommand(s, cfg, std::nullopt, "dorezuze stacks list");
  ASSERT_TRUE(done->waitClosed(*Clock::system(), 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // Flush before reading sink, or lines still held by the debug output could be missing.
  s.debug->flush();
  EXPECT_NE(sink.str().find("[vireo] send failed type=identify event=\"\": POST "), std::string::npos) << sink.str();
  // Later sends find the deadline already passed.
  EXPECT_NE(sink.str().find("[vireo] send failed type=cli event=\"\": "), std::string::npos) << sink.str();
}

// An event names its company, so id 10 picks "Ten" and a group message is sent although two
// companies are cached. With no member id and no API client there is no identify message. The
// properties keep the order given, b before a, unlike the sorted propKeys.
TEST(TrackerTask, EventsNameTheirCompanyAndProperties) {
  FakeSite collector;
  collector.serve("/collect", "", 200);
  TempDir home;
  Environment env;
  env.set("TALVO_CONFIG", (home / "config.json").string());
  config::Config cfg;
  cfg.APIToken = "t";
  cfg.VireoVisitorID = kVisitor;
  cfg.Companies = {{9, "Nine", ""}, {10, "Ten", ""}};
  config::Save(env, cfg);
  tracker::Settings s;
  s.env = env;
  s.defaultEndpoint = collector.baseURL() + "/collect";
  s.defaultAppToken = "feedfacefeedfacefeedfacefeedface";
  auto done =
      tracker::TrackEvent(s, cfg, std::nullopt, 10, "Visitor created a stack", json::Object{{"b", 2}, {"a", "x"}});
  ASSERT_TRUE(done->waitClosed(*Clock::system(), 10s));
  auto reqs = collector.requests("/collect");
  ASSERT_EQ(reqs.size(), 2u);  // no member: no identify
  std::regex sessionRe("\"session_id\":\"[^\"]*\"");
  EXPECT_EQ(std::regex_replace(reqs[0].body, sessionRe, "\"session_id\":\"S\""),
            "{\"app_token\":\"feedfacefeedfacefeedfacefeedface\",\"visitor_id\":\"" + kVisitor +
                "\",\"session_id\":\"S\",\"source\":\"cli\",\"type\":\"group\",\"group\":{\"id\":\"10\",\"name\":"
                "\"Ten\"}}");
  EXPECT_EQ(std::regex_replace(reqs[1].body, sessionRe, "\"session_id\":\"S\""),
            "{\"app_token\":\"feedfacefeedfacefeedfacefeedface\",\"visitor_id\":\"" + kVisitor +
                "\",\"session_id\":\"S\",\"source\":\"cli\",\"type\":\"event\",\"event_name\":\"Visitor created a "
                "stack\",\"event_props\":{\"b\":2,\"a\":\"x\"}}");
}

// The tracker stores member and visitor ids while the test stores tokens in the same file. Both
// sides must change just their own fields of the current file; saving an older copy whole would
// drop what the other had written.
TEST(TrackerTask, ConcurrentCommandSavesLoseNothing) {
  FakeSite collector;
  collector.serve("/collect", "", 200);
  TempDir home;
  Environment env;
  env.set("TALVO_CONFIG", (home / "config.json").string());
  config::Config cfg;
  cfg.APIToken = "t";
  config::Save(env, cfg);
  FakePlatform platform;
  platform.withState([](FakeState& st) { st.me = json::Object{{"id", 77}, {"first_name", "Cy"}, {"last_name", ""}}; });
  tracker::Settings s;
  s.env = env;
  s.defaultEndpoint = collector.baseURL() + "/collect";
  for (int round = 0; round < 3; ++round) {
    // Clears the cached ids so that the tracker has to look up and store them again in each round.
    config::Update(env, [](config::Config& c) {
      c.MemberID = 0;
      c.VireoVisitorID.clear();
    });
    // The configuration passed in is a copy from before the 40 saves below, so it is out of date
    // by the time the tracker stores its ids.
    auto done = tracker::TrackCommand(s, config::Read(env), api::New(platform.baseURL(), "t"), "dorezuze x");
    // The command saves its own changes meanwhile.
    for (int i = 0; i < 40; ++i)
      config::Update(env, [&](config::Config& c) {
        // The key joins round and index, as in "r1-7", so tokens from an earlier round cannot hide
        // a loss.
        c.ForgejoTokens["r" + std::to_string(round) + "-" + std::to_string(i)] = "v";
      });
    ASSERT_TRUE(done->waitClosed(*Clock::system(), 10s));
    // Read only after the task has closed, when both sides have finished writing. The empty last
    // name must leave "Cy" without a trailing blank.
    auto final = config::Read(env);
    EXPECT_EQ(final.MemberID, 77);
    EXPECT_EQ(final.MemberName, "Cy");
    EXPECT_TRUE(std::regex_match(final.VireoVisitorID, kUUID));
    for (int i = 0; i < 40; ++i)
      EXPECT_TRUE(final.ForgejoTokens.count("r" + std::to_string(round) + "-" + std::to_string(i)));
  }
}

// Time is measured twice: the steady clock catches a real wait at exit, and the fake clock catches
// a sleep that would cost no real time. The two messages are identify and the command view, as no
// company is cached.
TEST_F(Tracking, TheEntryPointDoesNotWaitOnceTheEventIsDone) {
  editConfig([](config::Config& c) {
    c.MemberID = 5;
    c.VireoVisitorID = kVisitor;
  });
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run({"stacks", "targets"}).exitCode, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(collector.requests("/collect").size(), 2u);
  EXPECT_EQ(fixture.clock->elapsed(), 0ns) << "no sleeping through the clock";
}

}  // namespace
}  // namespace dz::testing
