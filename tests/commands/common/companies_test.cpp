/*
 * Checks how commands find companies, and the stacks and apps in them, against the fake platform,
 * and how look-ups are spread over threads. Some tests go through the whole command line with
 * fx.run; the others call the functions directly with ctx, whose streams are strings the test
 * fills and reads. Companies, stacks and failures set on the fake last for the rest of a test, so
 * the order of steps matters. The fan-out tests need no platform: they hand fanOut their own
 * look-up and thread starter.
 */
#include <gtest/gtest.h>

#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/fanout.hpp"

#include <atomic>
#include <set>
#include <system_error>
#include "support/cli_fixture.hpp"

namespace dz::testing {
namespace {

class Companies : public ::testing::Test {
 protected:
  // The context only points at the streams, so they must live as long as it does; being members of
  // the same fixture, they do.
  Companies() {
    ctx.env = fx.env();
    ctx.in = &in;
    ctx.out = &out;
    ctx.err = &err;
  }
  // Loads the config afresh from ctx.env on each call, so it follows a test that changes that
  // environment.
  api::Client client() const { return commands::loadConfigAndClient(ctx).client; }
  // Companies and stacks are added out of order on purpose: the sorted listing 30, 11, 20 matches
  // neither the order of companies nor that of stacks, so it cannot come about by chance.
  void seedStacks() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(2, "Two");
      s.addCompany(1, "One");
      s.addCompany(3, "Three");
      s.addStack(2, json::Object{{"id", 20}, {"name", "b"}});
      s.addStack(2, json::Object{{"id", 11}, {"name", "a"}});
      s.addStack(1, json::Object{{"id", 30}, {"name", "c"}});
    });
  }
  CommandFixture fx;
  std::istringstream in;
  std::ostringstream out, err;
  Context ctx;
};

TEST_F(Companies, TableAndHourLongCache) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(5, "Acme", "a@acme.test");
    // An entry with id 0 and a second entry for id 5 must both vanish from the table; for the
    // repeated id the first entry wins, so the name stays Acme.
    s.companies.push_back(json::Object{{"id", 0}, {"name", "Ghost"}});
    s.addCompany(5, "Acme again");
    s.addCompany(7, "Beta", "b@beta.test");
  });
  auto r = fx.run({"companies"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID  NAME  EMAIL\n"
            "5   Acme  a@acme.test\n"
            "7   Beta  b@beta.test\n");
  // The same list for agents; the cache answers it.
  auto js = fx.run({"companies", "--json"});
  ASSERT_EQ(js.exitCode, 0) << js.err;
  auto list = json::parse(js.out).asArray();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].find("id")->asNumber().text(), "7");
  EXPECT_EQ(list[1].find("name")->asString(), "Beta");
  EXPECT_EQ(list[0].find("email")->asString(), "a@acme.test");

  // What is cached is the filtered list, without the id 0 entry and the duplicate.
  auto cached = fx.readConfig().Companies;
  ASSERT_EQ(cached.size(), 2u);
  EXPECT_EQ(cached[0].ID, 5);
  EXPECT_EQ(cached[1].ID, 7);

  ASSERT_EQ(fx.run({"companies"}).exitCode, 0);
  // Three runs so far, one of them with --json, and a single request between them.
  EXPECT_EQ(fx.fake.requests("GET", "/api-n/companies").size(), 1u);

  // An expired cache asks again.
  config::Update(fx.env(), [](config::Config& c) {
    // Moves the time stamp 61 minutes back, one minute past the hour, so the test need not wait
    // for the cache to expire.
    c.CompaniesCachedAt = Timestamp::FromSysTime(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
        std::chrono::minutes(61));
  });
  ASSERT_EQ(fx.run({"companies"}).exitCode, 0);
  EXPECT_EQ(fx.fake.requests("GET", "/api-n/companies").size(), 2u);
}

// Each run gets a different message from a changed platform, which also shows that a list without
// a usable company is not cached: a cached one would hide the next change.
TEST_F(Companies, EmptyAndIdlessLists) {
  auto none = fx.run({"companies"});
  EXPECT_EQ(none.err, "dorezuze: no companies visible for this token\n");
  fx.fake.withState([](FakeState& s) { s.companies.push_back(json::Object{{"id", 0}, {"name", "x"}}); });
  EXPECT_EQ(fx.run({"companies"}).err,
            "dorezuze: no companies with a valid ID returned by /api-n/companies; pass --company <id>\n");
  fx.fake.fail("GET", "/api-n/companies", 502, "down");
  EXPECT_EQ(fx.run({"companies"}).err, "dorezuze: list companies: api: /api-n/companies returned 502: down\n");
}

TEST_F(Companies, ChooseCompany) {
  fx.fake.withState([](FakeState& s) { s.addCompany(5, "Acme"); });
  EXPECT_EQ(commands::chooseCompanyID(ctx, client(), 0, true, "--company"), 5);
  // An id given outright is returned as it is, although the platform has no company 9.
  EXPECT_EQ(commands::chooseCompanyID(ctx, client(), 9, true, "--company"), 9);

  CommandFixture two;
  two.fake.withState([](FakeState& s) {
    s.addCompany(5, "Acme", "a@x");
    s.addCompany(7, "", "b@x");
  });
  // The environment must be switched before the client is loaded, or the client would still be
  // that of the first fixture.
  ctx.env = two.env();
  auto c = commands::loadConfigAndClient(ctx).client;
  try {
    // The fourth argument rules out prompting, so a choice between two companies becomes an error
    // that lists them. With false, the call below asks instead.
    commands::chooseCompanyID(ctx, c, 0, true, "--company");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "multiple companies available — use --company-id to specify one (available: 5 (Acme), 7 (b@x))");
  }
  // The answer is the position in the menu, not an id: 2 picks the second entry, company 7.
  in.str("2\n");
  EXPECT_EQ(commands::chooseCompanyID(ctx, c, 0, false, "--company"), 7);
  EXPECT_EQ(err.str(), "Select a company:\n  [1] Acme — id=5, a@x\n  [2] (no name) — id=7, b@x\nSelect [1-2]: ");
}

TEST_F(Companies, ListingAcrossCompaniesIsSortedAndSkipsFailures) {
  seedStacks();
  // The failure of company 3 is passed over because the other two still yield stacks. The next
  // test shows the case where nothing is left.
  fx.fake.fail("GET", "/api-n/3/stacks", 500, "boom");
  auto all = commands::listStacksAcrossCompanies(ctx, client(), 0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].stack.ID, 30);
  EXPECT_EQ(all[0].company.Name, "One");
  EXPECT_EQ(all[1].stack.ID, 11);
  EXPECT_EQ(all[2].stack.ID, 20);

  // One company: platform order, company known by its id only.
  auto one = commands::listStacksAcrossCompanies(ctx, client(), 2);
  ASSERT_EQ(one.size(), 2u);
  // Stack 20 comes first here because it was added first, whereas the listing across companies
  // puts 11 before it.
  EXPECT_EQ(one[0].stack.ID, 20);
  EXPECT_EQ(one[0].company.Name, "");
}

TEST_F(Companies, ListingFailsOnlyWhenNothingWasFound) {
  fx.fake.withState([](FakeState& s) { s.addCompany(1, "One"); });
  fx.fake.fail("GET", "/api-n/1/stacks", 500, "boom");
  EXPECT_THROW(commands::listStacksAcrossCompanies(ctx, client(), 0), api::APIError);
}

TEST_F(Companies, FindingByIdentifier) {
  seedStacks();
  auto found = commands::findStackInCompanies(ctx, client(), 0, 30);
  EXPECT_EQ(found.company.ID, 1);
  EXPECT_EQ(found.stack.Name, "c");
  try {
    commands::findStackInCompanies(ctx, client(), 0, 42);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "stack 42 was not found in any visible company");
  }
  // Companies 1 and 2 still answer that they lack the stack, but company 3 gives no answer. Saying
  // "not found" would then be unfounded, so the API error has to come through.
  fx.fake.fail("GET", "/api-n/3/stacks/42", 500, "boom");
  try {
    commands::findStackInCompanies(ctx, client(), 0, 42);
    FAIL();
  } catch (const api::APIError& e) {
    EXPECT_EQ(e.status(), 500);
  }
}

TEST_F(Companies, SelectApp) {
  using commands::CompanyApp;
  EXPECT_THROW(commands::selectCompanyApp(ctx, {}), Error);
  CompanyApp a{{5, "Acme", ""}, {}};
  a.app.ID = 1;
  a.app.Name = "web";
  a.app.ServerNames = "a.test b.test";
  // The second app lacks the usual labels, so the menu must fall back to the internal name for the
  // app and to the email for the company.
  CompanyApp b{{0, "", "x@y"}, {}};
  b.app.ID = 2;
  b.app.InternalName = "int";
  // A single candidate is returned without a question; the input has not been filled yet.
  EXPECT_EQ(commands::selectCompanyApp(ctx, {a}).app.ID, 1);
  in.str("2\n");
  EXPECT_EQ(commands::selectCompanyApp(ctx, {a, b}).app.ID, 2);
  EXPECT_NE(err.str().find("  [1] web (id=1, company=Acme (5), domains=a.test b.test)\n  [2] int (id=2, company=x@y, "
                           "domains=)\n"),
            std::string::npos);
}

// ---- fan-out ----

std::vector<api::Company> manyCompanies(int n) {
  std::vector<api::Company> out;
  for (int i = 1; i <= n; ++i) {
    api::Company c;
    c.ID = i;
    c.Name = "c" + std::to_string(i);
    out.push_back(c);
  }
  return out;
}

// 150 companies: every one is looked up once, by a small pool, with no
// more than kFanOutWorkers requests at a time.
TEST(FanOut, ABoundedPoolLooksUpEveryCompany) {
  // The look-up runs on several threads at once, so the counters it shares have to be atomic.
  std::atomic<int> inFlight{0}, most{0}, starts{0};
  auto results = commands::fanOut<int64_t>(
      manyCompanies(150),
      [&](const api::Company& c) -> int64_t {
        const int now = ++inFlight;
        int seen = most.load();
        // Raises the maximum without losing another thread's update. A failed exchange reloads
        // seen: with now at 5 and seen at 3, if another thread stores 6 first, seen becomes 6 and
        // the loop ends with the higher value kept.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Counted down before the throw below, or each failed look-up would stay in the count for
        // good.
        --inFlight;
        // Companies 50, 100 and 150 fail, so the results must carry errors and values side by
        // side.
        if (c.ID % 50 == 0) throw Error("boom " + std::to_string(c.ID));
        return c.ID * 10;
      },
      [&](std::function<void()> body) {
        ++starts;
        return std::thread(std::move(body));
      });
  ASSERT_EQ(results.size(), 150u);
  // Results are matched by company, not by position, so no order is assumed. 150 results with 150
  // different ids mean that none is missing or doubled.
  std::set<int64_t> ids;
  for (const auto& r : results) {
    ids.insert(r.company.ID);
    if (r.company.ID % 50 == 0) {
      EXPECT_EQ(errorMessage(r.error), "boom " + std::to_string(r.company.ID));
    } else {
      ASSERT_TRUE(r.value);
      EXPECT_EQ(*r.value, r.company.ID * 10);
    }
  }
  EXPECT_EQ(ids.size(), 150u);
  EXPECT_EQ(starts.load(), static_cast<int>(commands::kFanOutWorkers));
  // Only an upper bound: these look-ups are so short that they need not overlap at all.
  EXPECT_LE(most.load(), static_cast<int>(commands::kFanOutWorkers));
}

// Threads that cannot be started (no memory, a process limit) never end
// the program: the workers that did start do all the work, and when none
// could start the failure is an ordinary error.
TEST(FanOut, FailedThreadStartsAreHandled) {
  for (int allowed : {0, 1, 3}) {
    SCOPED_TRACE(allowed);
    int started = 0;
    auto starter = [&](std::function<void()> body) {
      // Throws the error std::thread itself gives when the system refuses a thread, once the
      // allowed number has started.
      if (started == allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      return std::thread(std::move(body));
    };
    auto fetch = [](const api::Company& c) -> int64_t { return c.ID; };
    if (allowed == 0) {
      // Stays in place if nothing is thrown, so the check below then fails with a readable
      // message.
      std::string msg = "(no error)";
      try {
        commands::fanOut<int64_t>(manyCompanies(150), fetch, starter);
      } catch (const Error& e) {
        msg = e.what();
      }
      // rfind from position 0 can match only at the start, so this tests the prefix; the rest is
      // the system's wording, which varies.
      EXPECT_EQ(msg.rfind("start company look-ups: ", 0), 0u) << msg;
      continue;
    }
    // Even a single worker has to get through all 150 companies.
    EXPECT_EQ(commands::fanOut<int64_t>(manyCompanies(150), fetch, starter).size(), 150u);
  }
}

}  // namespace
}  // namespace dz::testing
