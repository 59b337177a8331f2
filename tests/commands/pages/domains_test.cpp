// `pages domains`: list, add, remove and the redirect-to-first setting.
#include "pages_fixture.hpp"

namespace dz::testing {
namespace {

// Runs the `pages domains` commands through the CLI entry point against the fake platform,
// comparing stdout, stderr and, where it matters, the exact body of the last request. Each test
// starts from one company, one page with a single domain, and a .talvostate file bound to that
// page, so the commands can find it without --page-id. Tests then edit the fake's page between
// runs and build on what earlier runs left behind, so the order of the steps inside a test
// matters.
class Domains : public PagesTest {
 protected:
  void SetUp() override {
    seedSite();  // page 70 with www.site.example
    bind(7, 70, "site");
    fx.fake.withState([](FakeState& s) {
      // Canned answers for the domain check, keyed by the domain asked about. ext.example
      // deliberately has no entry here; the Add test sees it handled as externally managed.
      s.domainChecks["hosted.example"] =
          json::parse(R"({"domain": "hosted.example", "scope": "hosted", "zone_domain": "example"})");
      s.domainChecks["test.talvo.page"] = json::parse(R"({"domain": "test.talvo.page", "scope": "test"})");
      s.domainChecks["odd.example"] = json::parse(R"({"domain": "odd.example", "scope": "mars"})");
    });
  }
  // Returns a copy made inside the callback, so a test can inspect it after withState has
  // returned. Page 70 must exist, because the result of findPage is dereferenced directly.
  json::Value page() {
    return fx.fake.withState([](FakeState& s) { return json::Value(*s.pages.findPage(7, 70)); });
  }
  // The temporary page lives until the end of the full expression, so the pointer from find stays
  // valid while write serializes it. Reads the fake's stored state, not a request body.
  std::string domains() { return json::write(*page().find("domains")); }
};

TEST_F(Domains, List) {
  EXPECT_EQ(fx.run({"pages", "domains", "list"}).out, "www.site.example\n");
  EXPECT_EQ(fx.run({"pages", "domains", "list", "--json"}).out, "[\"www.site.example\"]\n");
  // With no domains the plain listing prints a sentence, while --json must still print an array
  // that scripts can parse.
  fx.fake.withState([](FakeState& s) { s.pages.findPage(7, 70)->set("domains", json::Array{}); });
  EXPECT_EQ(fx.run({"pages", "domains", "list"}).out, "No domains configured.\n");
  EXPECT_EQ(fx.run({"pages", "domains", "list", "--json"}).out, "[]\n");
}

TEST_F(Domains, Add) {
  auto same = fx.run({"pages", "domains", "add", " WWW.Site.Example. "});
  ASSERT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(same.out, "Domain www.site.example is already assigned.\n");
  // The duplicate is settled from the page's own list, before the platform is asked to check the
  // domain.
  EXPECT_TRUE(fx.fake.requests("POST", "/api-n/7/pages/70/proxy/domain-check").empty());

  // External: asked, and "no" cancels.
  auto cancelled = fx.run({"pages", "domains", "add", "ext.example"}, "n\n");
  // Declining the question is a normal outcome, so the exit code stays 0.
  ASSERT_EQ(cancelled.exitCode, 0) << cancelled.err;
  EXPECT_EQ(cancelled.err,
            "DNS for ext.example is managed externally; configure it to point to Talvo. Add domain? [y/N]: ");
  EXPECT_EQ(cancelled.out, "Cancelled.\n");
  // The request log is not cleared in this test, so this covers both runs above.
  EXPECT_TRUE(fx.fake.requests("POST", "/api-n/7/pages/70/proxy/domain-assign").empty());

  // --no-input asks nothing and creates no records.
  auto quiet = fx.run({"pages", "domains", "add", "ext.example", "--no-input"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "Added domain ext.example.\n");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(fx.fake.lastRequest().body, R"({"domain":"ext.example","create_dns":false})");

  // Hosted: the answer decides the records; either way the domain is added.
  struct Case {
    const char* answer;
    bool dns;
  } hosted[] = {{"n\n", false}, {" Yes \n", true}};
  // The second answer, " Yes \n", also shows that blanks around the reply and its letter case are
  // ignored.
  for (const auto& c : hosted) {
    // Puts the list back to one domain. Without this the second round would find hosted.example
    // already assigned and never reach the question.
    fx.fake.withState([](FakeState& s) { s.pages.findPage(7, 70)->set("domains", json::Array{"www.site.example"}); });
    auto r = fx.run({"pages", "domains", "add", "hosted.example"}, c.answer);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Create missing A/AAAA records for hosted.example in zone example pointing to Talvo? [y/N]: ");
    EXPECT_EQ(fx.fake.lastRequest().body,
              std::string(R"({"domain":"hosted.example","create_dns":)") + (c.dns ? "true" : "false") + "}");
    EXPECT_EQ(r.out, c.dns ? "Added domain hosted.example.\nCreated missing DNS records.\n"
                           : "Added domain hosted.example.\n");
  }

  // Run without input or --no-input: the empty stderr shows that a test-scope domain raises no
  // question at all.
  auto test = fx.run({"pages", "domains", "add", "test.talvo.page"});
  EXPECT_EQ(test.err, "");
  EXPECT_EQ(test.out, "Added domain test.talvo.page.\n");

  // A scope the command does not know ends in an error rather than being treated like one of the
  // known scopes.
  auto odd = fx.run({"pages", "domains", "add", "odd.example"});
  EXPECT_EQ(odd.err, "dorezuze: unsupported domain scope \"mars\"\n");
}

TEST_F(Domains, Remove) {
  auto only = fx.run({"pages", "domains", "rm", "www.site.example"});
  EXPECT_EQ(only.err, "dorezuze: cannot remove the last page domain; add another domain first\n");
  // The page still has a single domain here, yet the answer is "not assigned": membership is
  // checked before the last-domain rule.
  auto absent = fx.run({"pages", "domains", "remove", "nope.example"});
  EXPECT_EQ(absent.err, "dorezuze: domain nope.example is not assigned to this page\n");

  fx.fake.withState([](FakeState& s) {
    auto* p = s.pages.findPage(7, 70);
    // Stored with a capital letter on purpose. Both this entry and the argument a.EXAMPLE are
    // compared in lower case, and the prompt shows the lower-case form.
    p->set("domains", json::Array{"A.example", "www.site.example", "b.example"});
    p->set("redirect_to_first", true);
  });
  // An empty reply takes the default, which is No.
  auto no = fx.run({"pages", "domains", "remove", "a.EXAMPLE"}, "\n");
  EXPECT_EQ(no.err, "Remove a.example from page site? DNS records will be retained. [y/N]: ");
  EXPECT_EQ(no.out, "Cancelled.\n");

  auto yes = fx.run({"pages", "domains", "remove", "a.example"}, "y\n");
  ASSERT_EQ(yes.exitCode, 0) << yes.err;
  EXPECT_EQ(yes.out, "Removed domain a.example. DNS records retained.\n");
  // The update carries the whole remaining list in its old order plus the current redirect flag,
  // not just the name being removed.
  EXPECT_EQ(fx.fake.lastRequest().body, R"({"domains":["www.site.example","b.example"],"redirect_to_first":true})");

  // Going from two domains to one is allowed, and --no-input removes without asking for
  // confirmation.
  ASSERT_EQ(fx.run({"pages", "domains", "remove", "b.example", "--no-input"}).exitCode, 0);
  EXPECT_EQ(domains(), R"(["www.site.example"])");
}

TEST_F(Domains, RedirectToFirst) {
  // The seeded page has no redirect_to_first key at all; a missing key reads as false.
  EXPECT_EQ(fx.run({"pages", "domains", "settings"}).out, "redirect-to-first: false\n");
  EXPECT_EQ(fx.run({"pages", "domains", "settings", "--json"}).out, "{\"redirect_to_first\":false}\n");
  EXPECT_EQ(fx.run({"pages", "domains", "get", "redirect-to-first"}).out, "false\n");
  EXPECT_EQ(fx.run({"pages", "domains", "settings", "get", "redirect-to-first"}).out, "false\n");

  // Empties the log so that the check after the loop sees only requests made by the rejected
  // values.
  fx.fake.clearRequests();
  for (const char* bad : {"yes", "TRUE", ""}) {
    auto r = fx.run({"pages", "domains", "set", "redirect-to-first", bad});
    EXPECT_EQ(r.err, "dorezuze: redirect-to-first must be true, false, 1 or 0\n") << bad;
  }
  // A bad value is refused before anything is sent, even a lookup of the page.
  EXPECT_TRUE(fx.fake.requests().empty());

  // Turning the redirect on needs two domains, but turning it off works with one, as the next run
  // shows.
  auto one = fx.run({"pages", "domains", "set", "redirect-to-first", "1"});
  EXPECT_EQ(one.err, "dorezuze: redirect-to-first requires at least two domains\n");
  auto off = fx.run({"pages", "domains", "set", "redirect-to-first", "0"});
  ASSERT_EQ(off.exitCode, 0) << off.err;
  EXPECT_EQ(off.out, "Updated redirect-to-first.\n");

  fx.fake.withState([](FakeState& s) {
    s.pages.findPage(7, 70)->set("domains", json::Array{"a.example", "b.example"});
  });
  ASSERT_EQ(fx.run({"pages", "domains", "settings", "set", "redirect-to-first", "true"}).exitCode, 0);
  EXPECT_EQ(fx.fake.lastRequest().body, R"({"domains":["a.example","b.example"],"redirect_to_first":true})");
  EXPECT_EQ(fx.run({"pages", "domains", "get", "redirect-to-first"}).out, "true\n");

  // The help hint repeats the command path as typed, so `domains get` and `domains settings set`
  // point to different help pages.
  EXPECT_EQ(fx.run({"pages", "domains", "get"}).err,
            "dorezuze: specify a proxy setting; see dorezuze pages domains get --help\n");
  EXPECT_EQ(fx.run({"pages", "domains", "settings", "set"}).err,
            "dorezuze: specify a proxy setting; see dorezuze pages domains settings set --help\n");
}

TEST_F(Domains, FindingThePage) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(8, "Beta");
    s.pages.addPage(8, json::parse(R"({"id": 80, "name": "beta", "domains": ["beta.example"]})"));
  });
  // Another page by ID, searched across companies.
  EXPECT_EQ(fx.run({"pages", "domains", "list", "--page-id", "80"}).out, "beta.example\n");
  // The ID flags are also accepted before the subcommand.
  EXPECT_EQ(fx.run({"pages", "domains", "--page-id", "80", "--company-id", "8", "list"}).out, "beta.example\n");
  EXPECT_EQ(fx.run({"pages", "domains", "list", "--page-id", "-1"}).err,
            "dorezuze: page and company IDs must be positive integers\n");

  // A binding with page ID 0 has a company but no page, so the command asks for --page-id.
  bind(7, 0, "");
  EXPECT_EQ(fx.run({"pages", "domains", "list"}).err,
            "dorezuze: no page found in .talvostate — pass --page-id to specify one\n");
}

}  // namespace
}  // namespace dz::testing
