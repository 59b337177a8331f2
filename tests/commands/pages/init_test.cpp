// `pages init`: create or link, company choice, resumption.
#include "pages_fixture.hpp"
#include "state/state.hpp"

namespace dz::testing {
namespace {

// Runs `pages init` against the fake platform and checks the three things it leaves behind: its
// output, the requests it sent and the .talvostate file. The tests go through a first setup, the
// choice among several companies, the reuse or switching of a saved page, and runs that fail
// partway. Most start by seeding companies and, where a saved page matters, by writing a binding
// with bind. The state is then read back from disk, since what is saved decides how the next run
// continues.
class Init : public PagesTest {
 protected:
  // Loads the file anew on each call, so it shows what a run really saved. `sub` must name the
  // same directory that was given to runIn.
  std::shared_ptr<state::State> saved(const std::string& sub = "", const std::string& target = "") {
    return state::LoadTargetFrom(fx.project().path() / sub / ".talvostate", target);
  }
  // The service belongs to the file as a whole, not to one target, so it needs the file loader.
  std::string serviceOf(const std::string& sub = "") {
    return state::LoadFileFrom(fx.project().path() / sub / ".talvostate")->Service;
  }
};

TEST_F(Init, NoInputWithOneCompanyCreatesPageNamedAfterDirectory) {
  fx.fake.withState([](FakeState& s) { s.addCompany(7, "Acme"); });
  // The directory name matters here, because without --name it becomes the page name. The only
  // company is taken without asking.
  auto r = runIn("shop", {"pages", "init", "--no-input"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "==> Preparing Talvo Pages deployment\n"
            "==> Selecting company\n"
            "    [ok] Using company_id=7\n"
            "==> Ensuring page exists\n"
            "    Creating page \"shop\"...\n"
            "    [ok] Created page id=1000 name=\"shop\"\n"
            "\n[ok] Ready. Run dorezuze pages push to upload files.\n");
  auto st = saved("shop");
  EXPECT_EQ(st->CompanyID, 7);
  EXPECT_EQ(st->PageID, 1000);
  EXPECT_EQ(st->PageName, "shop");
  EXPECT_EQ(serviceOf("shop"), "page");
  auto create = fx.fake.requests("POST", "/api-n/7/pages");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].body, R"({"name":"shop"})");
}

TEST_F(Init, TargetNamesThePageAndTheNextCommand) {
  fx.fake.withState([](FakeState& s) { s.addCompany(7, "Acme"); });
  auto r = runIn("site", {"pages", "init", "--no-input", "--target", "staging"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Creating page \"site-staging\"...")) << r.out;
  EXPECT_TRUE(contains(r.out, "Run dorezuze pages push --target staging to upload files.")) << r.out;
  // The page is saved under the staging target, so it has to be loaded by that name.
  EXPECT_EQ(saved("site", "staging")->PageName, "site-staging");

  // A blank --name is an error; it does not fall back to the directory name.
  auto named = runIn("other", {"pages", "init", "--no-input", "--name", "  "});
  EXPECT_EQ(named.exitCode, 1);
  EXPECT_EQ(named.err, "dorezuze: page name must be 1-255 characters\n");
}

TEST_F(Init, SeveralCompaniesNeedAChoice) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(7, "Acme");
    s.addCompany(8, "Beta");
  });
  // Without input there is no way to ask, so the command fails and lists the IDs to choose from.
  auto r = fx.run({"pages", "init", "--no-input"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dorezuze: multiple companies available — use --company-id to specify one (available: 7 (Acme), 8 (Beta))\n");
  EXPECT_TRUE(fx.fake.requests("POST", "/api-n/7/pages").empty());

  // Interactively: pick the company, then an existing page.
  fx.fake.withState([](FakeState& s) {
    // The empty name is deliberate: the menu falls back to the slug, while the line printed after
    // the selection shows the name as it is, name="".
    s.pages.addPage(8, json::parse(R"({"id": 80, "name": "", "slug": "beta-site", "domain": "beta.talvo.page"})"));
    s.pages.addPage(8, json::parse(R"({"id": 81, "name": "docs"})"));
  });
  // The replies pick company 8 as the second entry, then "Use an existing page", then the first
  // page, which is id 80.
  auto pick = fx.run({"pages", "init"}, "2\n2\n1\n");
  ASSERT_EQ(pick.exitCode, 0) << pick.err;
  EXPECT_TRUE(contains(pick.err, "Page setup:\n  [1] Create a new page\n  [2] Use an existing page\n")) << pick.err;
  EXPECT_TRUE(contains(pick.err,
                       "Select a page:\n  [1] beta-site (id=80, domains=beta.talvo.page)\n"
                       "  [2] docs (id=81, domains=-)\n"))
      << pick.err;
  EXPECT_TRUE(contains(pick.out, "    [ok] Selected page id=80 name=\"\"\n")) << pick.out;
  EXPECT_EQ(saved()->PageID, 80);
  EXPECT_EQ(saved()->CompanyID, 8);
}

TEST_F(Init, SavedPageIsVerifiedAndReused) {
  seedSite();
  fx.fake.withState([](FakeState& s) { s.addCompany(8, "Beta"); });
  // Saved under an outdated name, so the last check can show that init refreshes it from the
  // platform.
  bind(7, 70, "old name");
  // The page ID equals the saved one, so the saved company 7 is kept and --company-id 8 has no
  // effect.
  auto r = fx.run({"pages", "init", "--page-id", "70", "--company-id", "8"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "==> Preparing Talvo Pages deployment\n"
            "==> Verifying existing page\n"
            "    [ok] Reusing page id=70 name=\"site\"\n"
            "==> Selecting company\n"
            "    [ok] Reusing company_id=7 from .talvostate\n"
            "==> Ensuring page exists\n"
            "    [ok] Page id=70 name=\"site\" is ready\n"
            "\n[ok] Ready. Run dorezuze pages push to upload files.\n");
  // One lookup of the page is enough to verify it; nothing is created.
  EXPECT_EQ(calls(), std::vector<std::string>{"GET /api-n/7/pages/70"});
  EXPECT_EQ(saved()->PageName, "site");
}

TEST_F(Init, SwitchingToAnotherPageLooksItUpEverywhere) {
  seedSite();
  fx.fake.withState([](FakeState& s) {
    s.addCompany(8, "Beta", "b@example.com");
    // Page 90 belongs to a different company than the saved page, so looking only in company 7
    // would miss it.
    s.pages.addPage(8, json::parse(R"({"id": 90, "name": "beta"})"));
  });
  bind(7, 70, "site");
  // No --company-id is given: the company has to come from the lookup and replace the saved 7.
  auto r = fx.run({"pages", "init", "--page-id", "90"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "\n! Switching page from id=70 (\"site\") to id=90 — resetting saved page state.\n");
  EXPECT_TRUE(contains(r.out, "==> Looking up page by ID\n    [ok] Found page id=90 name=\"beta\" in company_id=8\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "[ok] Reusing company_id=8 from .talvostate")) << r.out;
  EXPECT_EQ(saved()->CompanyID, 8);
  EXPECT_EQ(saved()->PageID, 90);

  // Starts from the binding to page 90 that the previous run saved.
  auto missing = fx.run({"pages", "init", "--page-id", "99"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(contains(missing.err, "dorezuze: page 99 was not found in any visible company\n")) << missing.err;
  // The old binding was cleared in memory only; nothing was saved.
  EXPECT_EQ(saved()->PageID, 90);
}

TEST_F(Init, DeletedPageIsReplaced) {
  fx.fake.withState([](FakeState& s) { s.addCompany(7, "Acme"); });
  // Page 55 was never added to the fake, so the lookup finds nothing and init treats it as
  // deleted. The saved company is still used for the replacement.
  bind(7, 55, "gone");
  auto r = runIn("", {"pages", "init", "--no-input", "--name", "fresh"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "    ! Page id=55 no longer exists — will create or select a new one.\n");
  EXPECT_TRUE(contains(r.out, "    [ok] Reusing company_id=7 from .talvostate\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "    Creating page \"fresh\"...\n")) << r.out;
  EXPECT_EQ(saved()->PageName, "fresh");

  // Another failure is not taken for a deleted page.
  bind(7, 56, "x");
  // Makes the lookup itself fail. Dropping the binding here would lose a page that may well still
  // exist.
  fx.fake.fail("GET", "/api-n/7/pages/56", 503, "down");
  auto err = fx.run({"pages", "init", "--no-input"});
  EXPECT_EQ(err.exitCode, 1);
  EXPECT_TRUE(contains(err.err, "dorezuze: get page: ")) << err.err;
  // The saved page survives the failure, so the command can simply be run again.
  EXPECT_EQ(saved()->PageID, 56);
}

TEST_F(Init, CompanySavedBeforeAFailedCreation) {
  fx.fake.withState([](FakeState& s) { s.addCompany(7, "Acme"); });
  fx.fake.fail("POST", "/api-n/7/pages", 422, R"({"error":"name taken"})");
  auto r = fx.run({"pages", "init", "--no-input", "--name", "x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err, "dorezuze: create page: ")) << r.err;
  // The company is stored before the page is created, so the choice is kept for the next run. Page
  // ID 0 marks that there is no page yet.
  EXPECT_EQ(saved()->CompanyID, 7);
  EXPECT_EQ(saved()->PageID, 0);
}

TEST_F(Init, RefusesStackProjectsAndLoggedOutUsers) {
  // Written by hand because bind can only produce files for the page service.
  fx.project().write(".talvostate",
                     R"({"service":"stack","active-target":"default","targets":{"default":{"stack_id":5,"ssh":{}}}})");
  auto stack = fx.run({"pages", "init"});
  EXPECT_EQ(stack.exitCode, 1);
  EXPECT_TRUE(contains(stack.err, "Directory is linked to a stack")) << stack.err;

  // A separate fixture is needed, since the one in the base class is logged in.
  CommandFixture loggedOut("");
  auto r = loggedOut.run({"pages", "init"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err, "dorezuze: not logged in: not logged in (missing ")) << r.err;
  EXPECT_TRUE(contains(r.err, "\n  Run 'dorezuze login' first\n")) << r.err;
}

}  // namespace
}  // namespace dz::testing
