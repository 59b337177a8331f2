// stacks domains list|add|remove and settings against the fake.
#include <gtest/gtest.h>

#include "commands/stacks/domains.hpp"
#include "commands/stacks/stack_fixture.hpp"

namespace dz::testing {
namespace {

// Runs the commands for stack 42 of company 1 and judges them by the requests the fake recorded.
// Adding a domain goes through a check and then an assign, while removing one or changing a
// setting is a PUT of the proxy record, so the three request lists show how far a command got.
class Domains : public StackTest {
 protected:
  // The caller passes just the fields its test is about; id and name are filled in here. It also
  // binds the project directory, so commands run afterwards need no --stack-id. Tests that skip it
  // work in an unbound directory.
  void seed(json::Object stack) {
    stack.set("id", 42);
    stack.set("name", "shop");
    fx.fake.withState([&](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addStack(1, std::move(stack));
    });
    bind(1, 42);
  }
  // Returns a copy made inside withState, so a test never holds a pointer into the fake's state.
  // The stack must have been seeded, as the lookup result is dereferenced unchecked.
  json::Object platformStack() {
    return fx.fake.withState([](FakeState& s) { return *s.findStack(1, 42); });
  }
  std::vector<RecordedRequest> proxyWrites() const { return fx.fake.requests("PUT", "/api-n/1/stacks/42/proxy"); }
  std::vector<RecordedRequest> checks() const {
    return fx.fake.requests("POST", "/api-n/1/stacks/42/proxy/domain-check");
  }
  std::vector<RecordedRequest> assigns() const {
    return fx.fake.requests("POST", "/api-n/1/stacks/42/proxy/domain-assign");
  }
};

// Blanks go first, then dots at both ends, and letters become lower case. Dots inside the name and
// a leading wildcard label stay, and a name made of nothing but blanks and dots ends up empty.
TEST(ResourceDomain, Normalise) {
  using commands::normalizeResourceDomain;
  EXPECT_EQ(normalizeResourceDomain("  Shop.Example.ORG. "), "shop.example.org");
  EXPECT_EQ(normalizeResourceDomain("..a.b.."), "a.b");
  EXPECT_EQ(normalizeResourceDomain(" . "), "");
  EXPECT_EQ(normalizeResourceDomain("*.Example"), "*.example");
}

// The names come out as stored, b before a: the list is not sorted, since the first domain has a
// meaning of its own for redirect-to-first.
TEST_F(Domains, ListPlainAndJSON) {
  seed(json::Object{{"domains", json::Value::strings({"b.example", "a.example"})}});
  auto r = fx.run({"stacks", "domains", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "b.example\na.example\n");
  auto j = fx.run({"stacks", "domains", "list", "--json"});
  ASSERT_EQ(j.exitCode, 0) << j.err;
  EXPECT_EQ(j.out, "[\"b.example\",\"a.example\"]\n");
}

// The stack has no domains field at all. Text output says so in a sentence, while --json still
// prints an array that a script can parse.
TEST_F(Domains, ListEmpty) {
  seed(json::Object{});
  EXPECT_EQ(fx.run({"stacks", "domains", "list"}).out, "No domains configured.\n");
  EXPECT_EQ(fx.run({"stacks", "domains", "list", "--json"}).out, "[]\n");
}

// No seed() here, so the directory is bound to nothing. Stack 77 exists in company 2 only, which
// means a lookup without --company-id has to get past company 1.
TEST_F(Domains, ResolveRules) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(1, "Acme");
    s.addCompany(2, "Beta");
    s.addStack(2, json::Object{{"id", 77}, {"name", "other"}, {"domains", json::Value::strings({"o.example"})}});
  });
  auto unbound = fx.run({"stacks", "domains", "list"});
  EXPECT_EQ(unbound.err, "dorezuze: no stack found in .talvostate — pass --stack-id to specify one\n");
  auto negative = fx.run({"stacks", "domains", "list", "--company-id", "-1"});
  EXPECT_EQ(negative.err, "dorezuze: stack and company IDs must be positive integers\n");
  // Both refusals above come from local checks, before the platform is contacted.
  EXPECT_TRUE(fx.fake.requests().empty());
  // The group's flags work before and after the subcommand; the stack is
  // looked for in each company in turn.
  auto found = fx.run({"stacks", "domains", "--stack-id", "77", "list"});
  ASSERT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(found.out, "o.example\n");
  auto after = fx.run({"stacks", "domains", "list", "--stack-id", "77", "--company-id", "2"});
  EXPECT_EQ(after.out, "o.example\n");
}

// The argument is normalised before it is compared, so Shop.Example.org. matches the stored name.
// The command then reports success without a check or an assign.
TEST_F(Domains, AddAlreadyAssignedMakesNoRequest) {
  seed(json::Object{{"domains", json::Value::strings({"shop.example.org"})}});
  auto r = fx.run({"stacks", "domains", "add", "Shop.Example.org."});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Domain shop.example.org is already assigned.\n");
  EXPECT_TRUE(checks().empty());
  EXPECT_TRUE(assigns().empty());
}

// An external domain needs a confirmation, because its DNS has to be set up by the user elsewhere.
TEST_F(Domains, AddExternalAsksAndCanCancel) {
  seed(json::Object{});
  auto no = fx.run({"stacks", "domains", "add", "ext.example"}, "n\n");
  ASSERT_EQ(no.exitCode, 0) << no.err;
  EXPECT_EQ(no.err, "DNS for ext.example is managed externally; configure it to point to Talvo. Add domain? [y/N]: ");
  EXPECT_EQ(no.out, "Cancelled.\n");
  // The check comes before the question, as its answer decides what to ask. A cancelled add
  // therefore leaves one check and no assign, and still exits with 0.
  EXPECT_EQ(checks().size(), 1u);
  EXPECT_TRUE(assigns().empty());

  // The reply is trimmed and compared without regard to case, so " YES " is accepted.
  auto yes = fx.run({"stacks", "domains", "add", "ext.example"}, " YES \n");
  ASSERT_EQ(yes.exitCode, 0) << yes.err;
  EXPECT_EQ(yes.out, "Added domain ext.example.\n");
  // The yes agreed to adding the domain and not to creating records, so create_dns stays false for
  // an external name.
  EXPECT_EQ(assigns().back().json(), json::parse(R"({"domain":"ext.example","create_dns":false})"));

  // Input that ends without a reply is an error and not a no: the exit code is 1, and the count
  // stays at the single assign from before.
  auto eof = fx.run({"stacks", "domains", "add", "ext2.example"}, "");
  EXPECT_EQ(eof.exitCode, 1);
  EXPECT_EQ(assigns().size(), 1u);
}

// With --no-input an external domain is added without confirmation, and a hosted one is added
// without creating records, the same as answering no to that question.
TEST_F(Domains, AddNoInputNeverAsks) {
  seed(json::Object{});
  fx.fake.withState([](FakeState& s) {
    s.domainChecks["hosted.example"] =
        json::Object{{"domain", "hosted.example"}, {"scope", "hosted"}, {"zone_domain", "example"}};
  });
  auto ext = fx.run({"stacks", "domains", "add", "ext.example", "--no-input"});
  ASSERT_EQ(ext.exitCode, 0) << ext.err;
  EXPECT_EQ(ext.err, "");
  EXPECT_EQ(ext.out, "Added domain ext.example.\n");
  auto hosted = fx.run({"stacks", "domains", "add", "hosted.example", "--no-input"});
  ASSERT_EQ(hosted.exitCode, 0) << hosted.err;
  EXPECT_EQ(hosted.err, "");
  EXPECT_EQ(assigns().back().json(), json::parse(R"({"domain":"hosted.example","create_dns":false})"));
}

// For a hosted domain the question is about DNS records only: yes or no, the domain itself is
// added.
TEST_F(Domains, AddHostedAsksAboutRecords) {
  seed(json::Object{});
  fx.fake.withState([](FakeState& s) {
    s.domainChecks["app.example.com"] =
        json::Object{{"domain", "app.example.com"}, {"scope", "hosted"}, {"zone_domain", "example.com"}};
    // Hosted but with an empty zone, and below a test domain with no zone: neither has a zone to
    // name in the question, so both are added without asking.
    s.domainChecks["bare.example.com"] =
        json::Object{{"domain", "bare.example.com"}, {"scope", "hosted"}, {"zone_domain", ""}};
    s.domainChecks["t.talvo.test"] = json::Object{{"domain", "t.talvo.test"}, {"scope", "test"}};
  });
  auto y = fx.run({"stacks", "domains", "add", "App.Example.com"}, "Y\n");
  ASSERT_EQ(y.exitCode, 0) << y.err;
  EXPECT_EQ(y.err, "Create missing A/AAAA records for app.example.com in zone example.com pointing to Talvo? [y/N]: ");
  EXPECT_EQ(checks().back().json(), json::parse(R"({"domain":"app.example.com"})"));
  EXPECT_EQ(assigns().back().json(), json::parse(R"({"domain":"app.example.com","create_dns":true})"));
  EXPECT_EQ(y.out, "Added domain app.example.com.\nCreated missing DNS records.\n");

  // Empties the list again; otherwise the next add would stop at "already assigned" and send
  // nothing.
  fx.fake.withState([](FakeState& s) { s.findStack(1, 42)->set("domains", json::Array{}); });
  // Enter means no: the domain is assigned with create_dns false, and the line about created
  // records is left out.
  auto empty = fx.run({"stacks", "domains", "add", "app.example.com"}, "\n");
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(assigns().back().json(), json::parse(R"({"domain":"app.example.com","create_dns":false})"));
  EXPECT_EQ(empty.out, "Added domain app.example.com.\n");

  auto bare = fx.run({"stacks", "domains", "add", "bare.example.com"});
  ASSERT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_EQ(bare.err, "");
  auto test = fx.run({"stacks", "domains", "add", "t.talvo.test"});
  ASSERT_EQ(test.exitCode, 0) << test.err;
  EXPECT_EQ(test.err, "");
}

// Two failures at the check stage, a scope the command does not know and a refusal by the
// platform. Neither may go on to an assign.
TEST_F(Domains, AddUnknownScopeAndPlatformRefusal) {
  seed(json::Object{});
  fx.fake.withState([](FakeState& s) {
    s.domainChecks["odd.example"] = json::Object{{"domain", "odd.example"}, {"scope", "weird"}};
  });
  auto odd = fx.run({"stacks", "domains", "add", "odd.example"});
  EXPECT_EQ(odd.exitCode, 1);
  EXPECT_EQ(odd.err, "dorezuze: unsupported domain scope \"weird\"\n");
  // From here on the fake answers the check with 422, and the platform's own message has to reach
  // the user.
  fx.fake.fail("POST", "/api-n/{company}/stacks/{stack}/proxy/domain-check", 422, R"({"error":"no authority"})");
  auto refused = fx.run({"stacks", "domains", "add", "*.wild.example", "--no-input"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("no authority"), std::string::npos) << refused.err;
  EXPECT_TRUE(assigns().empty());
}

// Removal sends the whole proxy record without the one name, so the remaining domains and the
// other settings have to survive it.
TEST_F(Domains, RemoveKeepsOthersAndSettings) {
  seed(json::Object{{"domains", json::Value::strings({"A.example", "b.example", "c.example"})},
                    {"hsts", 300},
                    {"redirect_to_first", true}});
  // A name that is not assigned is an error even with --no-input, rather than a removal that
  // quietly does nothing.
  auto missing = fx.run({"stacks", "domains", "remove", "z.example", "--no-input"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "dorezuze: domain z.example is not assigned to this stack\n");

  // Covers the rm alias and a trailing dot as well. The prompt shows the normalised name, and
  // declining sends no PUT.
  auto no = fx.run({"stacks", "domains", "rm", "b.example."}, "no\n");
  ASSERT_EQ(no.exitCode, 0) << no.err;
  EXPECT_EQ(no.err, "Remove b.example from stack shop? DNS records will be retained. [y/N]: ");
  EXPECT_EQ(no.out, "Cancelled.\n");
  EXPECT_TRUE(proxyWrites().empty());

  auto yes = fx.run({"stacks", "domains", "remove", "B.EXAMPLE"}, "y\n");
  ASSERT_EQ(yes.exitCode, 0) << yes.err;
  EXPECT_EQ(yes.out, "Removed domain b.example. DNS records retained.\n");
  ASSERT_EQ(proxyWrites().size(), 1u);
  // The remaining name keeps its stored spelling, A.example. The seed had no websockets field, so
  // its default of true is sent, while hsts and redirect_to_first carry their stored values.
  EXPECT_EQ(proxyWrites().back().json(),
            json::parse(R"({"domains":["A.example","c.example"],"websockets":true,"hsts":300,)"
                        R"("redirect_to_first":true})"));

  // Stored names are compared without regard to case too: a.example removes the stored A.example.
  auto quiet = fx.run({"stacks", "domains", "rm", "a.example", "--no-input"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(*platformStack().find("domains"), json::Value::strings({"c.example"}));
}

// The seed leaves out the HTTPS redirect, which then reads as true. The full listing explains the
// hsts unit, whereas get prints the bare value for use in scripts.
TEST_F(Domains, SettingsShowAndGet) {
  seed(json::Object{{"hsts", 31536000}, {"redirect_to_first", false}});
  auto r = fx.run({"stacks", "domains", "settings"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "redirect-to-first: false\nredirect-to-https: true\nhsts: 31536000 (seconds; 0 disables HSTS)\n");
  auto j = fx.run({"stacks", "domains", "settings", "--json"});
  EXPECT_EQ(j.out, "{\"redirect_to_first\":false,\"redirect_to_https\":true,\"hsts\":31536000}\n");
  EXPECT_EQ(fx.run({"stacks", "domains", "settings", "get", "hsts"}).out, "31536000\n");
  EXPECT_EQ(fx.run({"stacks", "domains", "settings", "get", "redirect-to-https"}).out, "true\n");
  EXPECT_EQ(fx.run({"stacks", "domains", "settings", "get", "redirect-to-first"}).out, "false\n");

  // The platform calls this field http_to_https_redirect, while the command line and its JSON
  // output use redirect-to-https and redirect_to_https. An explicit false overrides the default.
  fx.fake.withState([](FakeState& s) { s.findStack(1, 42)->set("http_to_https_redirect", false); });
  EXPECT_EQ(fx.run({"stacks", "domains", "settings", "get", "redirect-to-https"}).out, "false\n");
}

// The directory is unbound here, and the complaint is still about the setting name: that check
// comes before the search for a stack.
TEST_F(Domains, GetOrSetWithoutSettingName) {
  auto get = fx.run({"stacks", "domains", "settings", "get"});
  EXPECT_EQ(get.exitCode, 1);
  EXPECT_EQ(get.err, "dorezuze: specify a proxy setting; see dorezuze stacks domains settings get --help\n");
  auto set = fx.run({"stacks", "domains", "settings", "set"});
  EXPECT_EQ(set.err, "dorezuze: specify a proxy setting; see dorezuze stacks domains settings set --help\n");
}

TEST_F(Domains, SetValuesRefusedBeforeAnyRequest) {
  // Takes the arguments by value, so putting the command words in front changes only its own copy.
  auto expectErr = [&](std::vector<std::string> args, const std::string& msg) {
    args.insert(args.begin(), {"stacks", "domains", "settings", "set"});
    auto r = fx.run(args);
    EXPECT_EQ(r.exitCode, 1) << msg;
    EXPECT_EQ(r.err, "dorezuze: " + msg + "\n");
  };
  // The -1 has to arrive as a value and not be taken for an unknown flag, so that the user sees
  // the message about the range.
  expectErr({"hsts", "-1"}, "hsts must be a nonnegative integer number of seconds");
  expectErr({"hsts", "abc"}, "hsts must be a nonnegative integer number of seconds");
  expectErr({"hsts", "1.5"}, "hsts must be a nonnegative integer number of seconds");
  expectErr({"hsts", ""}, "hsts must be a nonnegative integer number of seconds");
  // Booleans are matched exactly: upper case is refused, and so are words such as yes.
  expectErr({"redirect-to-https", "TRUE"}, "redirect-to-https must be true, false, 1 or 0");
  expectErr({"redirect-to-first", "yes"}, "redirect-to-first must be true, false, 1 or 0");
  // Unbound directory: the value check still comes first.
  EXPECT_TRUE(fx.fake.requests().empty());
}

// A PUT carries the full record, so changing one setting means sending the others again. If they
// were left out, the stored domains and websockets=false would be missing from the request.
TEST_F(Domains, SetSendsWholeRecord) {
  seed(json::Object{{"domains", json::Value::strings({"a.example"})}, {"hsts", 60}, {"websockets", false}});
  auto r = fx.run({"stacks", "domains", "settings", "set", "hsts", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Updated hsts.\n");
  // Zero is a real value that turns HSTS off, so it is sent and not treated as absent. The HTTPS
  // redirect has never been set on this stack and is left out.
  EXPECT_EQ(proxyWrites().back().json(),
            json::parse(R"({"domains":["a.example"],"websockets":false,"hsts":0,"redirect_to_first":false})"));

  auto https = fx.run({"stacks", "domains", "settings", "set", "redirect-to-https", "0"});
  ASSERT_EQ(https.exitCode, 0) << https.err;
  EXPECT_EQ(https.out, "Updated redirect-to-https.\n");
  // Once set, the HTTPS redirect joins the record. The hsts of 0 comes from the previous write,
  // which the fake has stored.
  EXPECT_EQ(proxyWrites().back().json(),
            json::parse(R"({"domains":["a.example"],"websockets":false,"hsts":0,"redirect_to_first":false,)"
                        R"("http_to_https_redirect":false})"));
}

// Turning the redirect on has two conditions: the first domain must not be a wildcard, and at
// least two domains must be plain names. Each list below breaks one of them.
TEST_F(Domains, RedirectToFirstNeedsTwoPlainDomains) {
  seed(json::Object{{"domains", json::Value::strings({"a.example"})}});
  auto one = fx.run({"stacks", "domains", "settings", "set", "redirect-to-first", "true"});
  EXPECT_EQ(one.err, "dorezuze: redirect-to-first requires at least two non-wildcard domains\n");

  fx.fake.withState([](FakeState& s) {
    // Two plain names satisfy the count, so the refusal can only come from the wildcard in first
    // place.
    s.findStack(1, 42)->set("domains", json::Value::strings({"*.example", "a.example", "b.example"}));
  });
  auto wildFirst = fx.run({"stacks", "domains", "settings", "set", "redirect-to-first", "1"});
  EXPECT_EQ(wildFirst.err, "dorezuze: redirect-to-first requires a non-wildcard first domain\n");

  fx.fake.withState([](FakeState& s) {
    // Now the first name is plain but the list has only one plain name. The wildcard does not
    // count, although there are two entries.
    s.findStack(1, 42)->set("domains", json::Value::strings({"a.example", "*.example"}));
  });
  auto wildSecond = fx.run({"stacks", "domains", "settings", "set", "redirect-to-first", "true"});
  EXPECT_EQ(wildSecond.err, "dorezuze: redirect-to-first requires at least two non-wildcard domains\n");
  EXPECT_TRUE(proxyWrites().empty());

  // Turning it off needs no check.
  auto off = fx.run({"stacks", "domains", "settings", "set", "redirect-to-first", "false"});
  ASSERT_EQ(off.exitCode, 0) << off.err;

  fx.fake.withState([](FakeState& s) {
    s.findStack(1, 42)->set("domains", json::Value::strings({"a.example", "b.example"}));
  });
  auto ok = fx.run({"stacks", "domains", "settings", "set", "redirect-to-first", "true"});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "Updated redirect-to-first.\n");
  // Reads the fake's state and not the request, which shows that the new value was stored.
  EXPECT_EQ(*platformStack().find("redirect_to_first"), json::Value(true));
}

// A stack without a domains field must send an empty array, not null and not a record lacking the
// key.
TEST_F(Domains, EmptyDomainListSentAsArray) {
  seed(json::Object{});
  ASSERT_EQ(fx.run({"stacks", "domains", "settings", "set", "hsts", "10"}).exitCode, 0);
  EXPECT_EQ(proxyWrites().back().json(),
            json::parse(R"({"domains":[],"websockets":true,"hsts":10,"redirect_to_first":false})"));
}

}  // namespace
}  // namespace dz::testing
