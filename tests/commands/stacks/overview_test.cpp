// stacks list, profiles, info and scale against the fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/json.hpp"
#include "commands/stacks/common.hpp"
#include "commands/stacks/stack_fixture.hpp"

namespace dz::testing {
namespace {

// Runs the stacks commands list, profiles, info and scale against a fake platform and compares
// their output, mostly whole and to the character. A test first seeds companies, stacks and
// profiles into the fake, binds the project directory to a stack where the command needs a target,
// and then runs the command. Afterwards it checks the exit code and both output streams, and often
// the requests the fake recorded, which show what was looked up, changed or left alone. Info and
// Scale build on this fixture and add their own seeds, while the profile label is tested as a
// plain function.
class Overview : public StackTest {
 protected:
  // Companies and stacks go in out of order, Beta (2) before Acme (1) and stack 20 before 11, so a
  // test can tell sorted output from the platform's order. Stack 11 has no "domains" member at
  // all, which covers a field the platform leaves out.
  void seedTwoCompanies() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(2, "Beta", "b@beta.test");
      s.addCompany(1, "Acme");
      s.addStack(2, json::Object{{"id", 20}, {"name", "web"}, {"domains", json::Value::strings({"b.example"})}});
      s.addStack(2, json::Object{{"id", 11}, {"name", "api"}});
      s.addStack(
          1, json::Object{
                 {"id", 30},
                 {"name", "shop"},
                 {"domains", json::Value::strings({"one-very-long-domain-name.example.org",
                                                   "another-very-long-domain-name.example.org", "third.example.org"})},
             });
    });
  }
  // The profiles are stored as 7, 3, 2, the reverse of the order the table and the picker are
  // expected to show. They belong to one company, so the ID passed here must be the one the
  // command will ask about.
  void seedProfiles(int64_t company) {
    fx.fake.withState([company](FakeState& s) {
      s.profiles[company] = json::Array{
          json::Object{{"id", 7},
                       {"name", "nap"},
                       {"sleepy", true},
                       {"resources", json::Object{{"memory_mb", 512}, {"vcpu", 0.5}}},
                       {"storage_included_gb", 5}},
          json::Object{{"id", 3},
                       {"name", "large"},
                       {"sleepy", false},
                       {"resources", json::Object{{"memory_mb", 4096}, {"vcpu", 2}}},
                       {"storage_included_gb", 40}},
          json::Object{{"id", 2},
                       {"name", "small"},
                       {"sleepy", false},
                       {"resources", json::Object{{"memory_mb", 1024}, {"vcpu", 1}}},
                       {"storage_included_gb", 10}},
      };
    });
  }
};

// The same text goes to stdout below the profiles table and to stderr above the picker of scale,
// so a change of wording shows up in both groups of tests.
constexpr const char* kNote =
    "Normal profiles stay running and ready for requests. Sleepy profiles stop when there are no HTTP requests "
    "and wake on the next request; the first request takes longer.\n";

// ---- list ----

TEST_F(Overview, ListAcrossCompaniesSortedWithShortenedDomains) {
  seedTwoCompanies();
  auto r = fx.run({"stacks", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Rows are grouped by company, Acme before Beta, and stack 11 now precedes 20. Of the three
  // domains of stack 30 just the first is shown, with two dots for the rest; a stack without
  // domains keeps an empty cell, which leaves trailing spaces in its row.
  EXPECT_EQ(r.out,
            "ID  COMPANY   NAME  DOMAINS\n"
            "30  Acme (1)  shop  one-very-long-domain-name.example.org..\n"
            "11  Beta (2)  api   \n"
            "20  Beta (2)  web   b.example\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Overview, ListAsJSONForAgents) {
  seedTwoCompanies();
  auto r = fx.run({"stacks", "list", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto list = json::parse(r.out).asArray();
  ASSERT_EQ(list.size(), 3u);
  // IDs are compared as the text of the number, so a change in how the digits are written would be
  // noticed as well.
  EXPECT_EQ(list[0].find("id")->asNumber().text(), "30");
  EXPECT_EQ(list[0].find("company_id")->asNumber().text(), "1");
  EXPECT_EQ(list[0].find("domains")->asArray().size(), 3u);  // all of them, not shortened
  EXPECT_TRUE(list[1].find("domains")->asArray().empty());   // left out by the platform
  EXPECT_EQ(list[2].find("name")->asString(), "web");

  // Company 9 was not seeded. The result is still a success with an empty array, so a script can
  // parse the output without a special case.
  auto none = fx.run({"stacks", "list", "--json", "--company", "9"});
  ASSERT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");
}

TEST_F(Overview, ListWarnsAboutEveryCompanyItCouldNotRead) {
  seedTwoCompanies();
  // One company fails and the other still answers: the command keeps exit code 0, prints the rows
  // it has and leaves the failure to a warning. The escape byte in the body checks that platform
  // text is escaped before it reaches the terminal.
  fx.fake.fail("GET", "/api-n/2/stacks", 500, "boom\x1b[31m");
  auto r = fx.run({"stacks", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID  COMPANY   NAME  DOMAINS\n"
            "30  Acme (1)  shop  one-very-long-domain-name.example.org..\n");
  // A find result of 0 means the output starts with the warning, and the single newline counted
  // below means that nothing follows it.
  EXPECT_EQ(r.err.find("Warning: could not list stacks of company Beta (2): "), 0u) << r.err;
  EXPECT_NE(r.err.find("boom\\x1b[31m"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);

  // Nothing listed at all: the first failure is the error, the others are
  // still named.
  fx.fake.fail("GET", "/api-n/1/stacks", 502, "down");
  fx.fake.fail("GET", "/api-n/2/stacks", 503, "later");
  auto none = fx.run({"stacks", "list"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");
  // Beta was seeded first, yet the 502 of Acme (1) becomes the final error and Beta's 503 the
  // warning. "First" therefore follows the sorted order of the companies, not the platform's.
  EXPECT_EQ(none.err.find("Warning: could not list stacks of company Beta (2): "), 0u) << none.err;
  EXPECT_NE(none.err.find("\ndorezuze: "), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("502"), std::string::npos) << none.err;
}

TEST_F(Overview, ListOneCompanyShowsItsIdentifier) {
  seedTwoCompanies();
  // One company: the platform's order.
  auto r = fx.run({"stacks", "list", "--company", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID  COMPANY  NAME  DOMAINS\n"
            "20  2        web   b.example\n"
            "11  2        api   \n");
  // With a company given, the command does not fetch the company list. That is why the column
  // shows the bare ID 2 instead of "Beta (2)".
  EXPECT_TRUE(fx.fake.requests("GET", "/api-n/companies").empty());
  EXPECT_TRUE(fx.fake.requests("GET", "/api-n/1/stacks").empty());
}

TEST_F(Overview, ListNeedsLogin) {
  // The login state is set when the fixture is built, so this test needs a second fixture instead
  // of the inherited fx.
  CommandFixture loggedOut("");
  auto r = loggedOut.run({"stacks", "list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not logged in"), std::string::npos) << r.err;
}

// ---- profiles ----

TEST_F(Overview, ProfilesTableSortedWithNote) {
  fx.fake.withState([](FakeState& s) { s.addCompany(4, "Solo"); });
  seedProfiles(4);
  auto r = fx.run({"stacks", "profiles"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The order is not by ID alone: normal profiles come before sleepy ones. The JSON test below
  // shows it, where "huge" with its 16-digit ID still precedes "nap" with ID 7.
  EXPECT_EQ(r.out,
            "ID  NAME   MODE    vCPU  MEMORY   INCLUDED STORAGE\n"
            "2   small  Normal  1     1024 MB  10 GB\n"
            "3   large  Normal  2     4096 MB  40 GB\n"
            "7   nap    Sleepy  0.5   512 MB   5 GB\n" +
                std::string(kNote));
  EXPECT_EQ(r.err, "");
}

TEST_F(Overview, ProfilesAsksForCompanyWhenSeveral) {
  seedTwoCompanies();
  seedProfiles(2);
  // Platform order: Beta (2) is the first entry.
  auto r = fx.run({"stacks", "profiles"}, "1\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The prompt belongs on stderr, which keeps stdout free for the table when the output is piped.
  EXPECT_NE(r.err.find("Select a company:"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("small"), std::string::npos);
  EXPECT_EQ(fx.fake.requests("GET", "/api-n/2/stacks-profiles").size(), 1u);

  auto flag = fx.run({"stacks", "profiles", "--company-id", "1"});
  ASSERT_EQ(flag.exitCode, 0) << flag.err;
  // No profiles were seeded for company 1. An empty table still prints its header, with columns
  // only as wide as their titles, and the note.
  EXPECT_EQ(flag.out, "ID  NAME  MODE  vCPU  MEMORY  INCLUDED STORAGE\n" + std::string(kNote));
}

TEST_F(Overview, ProfilesAsJSONKeepThePlatformsNumbers) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(4, "Solo");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; passing through one would turn it
    // into ...992. The second profile has no "storage_included_gb", and the output has to fill in
    // 0.
    s.profiles[4] = json::parse(R"([
      {"id": 9007199254740993, "name": "huge", "sleepy": false,
       "resources": {"memory_mb": 65536, "vcpu": 16.0}, "storage_included_gb": 500},
      {"id": 7, "name": "nap", "sleepy": true, "resources": {"memory_mb": 512, "vcpu": 0.50}}
    ])")
                        .asArray();
  });
  auto r = fx.run({"stacks", "profiles", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Sorted as the table is; vCPU in the platform's own digits.
  EXPECT_EQ(json::parse(r.out), json::parse(R"([
      {"id": 9007199254740993, "name": "huge", "resources": {"memory_mb": 65536, "vcpu": 16.0}, "sleepy": false,
       "storage_included_gb": 500},
      {"id": 7, "name": "nap", "resources": {"memory_mb": 512, "vcpu": 0.50}, "sleepy": true,
       "storage_included_gb": 0}
  ])"))
      << r.out;
  // The raw text is searched too, so the check does not depend on whether json::Value treats 16.0
  // and 16 as equal.
  EXPECT_NE(r.out.find("\"vcpu\": 16.0"), std::string::npos) << r.out;

  fx.fake.withState([](FakeState& s) { s.profiles[4] = json::Array{}; });
  // In JSON mode the note is left out, even for an empty list, because it would break the parsing
  // of stdout.
  EXPECT_EQ(fx.run({"stacks", "profiles", "--json"}).out, "[]\n");
}

// ---- profile label ----

TEST(StackProfileLabel, ShortestNumbers) {
  // The arguments run sleepy, ID, name, memory, storage, vCPU, while the label prints the vCPU
  // before the memory. 2.0 must appear as "2" and 0.25 in full.
  EXPECT_EQ(commands::stacks::stackProfileLabel(false, 3, "large", 4096, 40, 2.0),
            "large [Normal] (id=3, 2 vCPU, 4096 MB RAM, 40 GB included storage)");
  EXPECT_EQ(commands::stacks::stackProfileLabel(true, 7, "nap", 512, 5, 0.25),
            "nap [Sleepy] (id=7, 0.25 vCPU, 512 MB RAM, 5 GB included storage)");
}

// ---- info ----

class Info : public Overview {
 protected:
  // The empty SSH username is deliberate: the tests expect "root" in its place, both in the text
  // and in the JSON.
  void seedReadyStack() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addStack(
          1, json::Object{
                 {"id", 42},
                 {"name", "shop"},
                 {"domains", json::Value::strings({"shop.example", "www.shop.example"})},
                 {"services",
                  json::Array{json::Object{{"service", "web"}, {"state", "running"}, {"image", "shop-web:latest"}},
                              json::Object{{"service", "database"}, {"state", "exited"}, {"image", "postgres:16"}}}},
                 {"ssh", json::Object{{"hostname", "vm42.talvo.test"}, {"port", 2222}, {"username", ""}}},
             });
    });
  }
  // The path lies below the fixture's own home directory. The expected output contains it
  // literally, so it must match the path the command builds.
  std::string keyPath() const { return (fx.home() / "xdg" / "talvo" / "ssh" / "id_ed25519").string(); }
};

TEST_F(Info, DetailsServicesAndCommands) {
  seedReadyStack();
  bind(1, 42);
  auto r = fx.run({"stacks", "info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string key = keyPath();
  // The port flag differs between the lines: ssh, also inside the rsync -e option, takes -p, while
  // scp takes -P. For scp a lower-case -p means keeping file times and modes.
  EXPECT_EQ(r.out,
            "Stack shop (id=42)\n"
            "\n"
            "Details\n"
            "  Company:    1\n"
            "  SSH:        root@vm42.talvo.test:2222\n"
            "  Domains:    [shop.example www.shop.example]\n"
            "\n"
            "Services\n"
            "  NAME      STATE    IMAGE\n"
            "  web       running  shop-web:latest\n"
            "  database  exited   postgres:16\n"
            "\n"
            "Commands\n"
            "  ssh -i " +
                key +
                " -p 2222 root@vm42.talvo.test\n"
                "  scp -i " +
                key +
                " -P 2222 <file> root@vm42.talvo.test:/srv/stack/\n"
                "  rsync -e \"ssh -i " +
                key + " -p 2222\" -av ./ root@vm42.talvo.test:/srv/stack/\n");
  // The key pair was made, saved and written out, but not installed.
  auto cfg = fx.readConfig();
  EXPECT_FALSE(cfg.SSH.PrivateKeyOpenSSH.empty());
  ASSERT_TRUE(std::filesystem::exists(key));
  // The mask drops bits that are not permissions. The rest must be exactly owner read and write,
  // 0600, since ssh refuses a private key that others can read.
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Showing information must not change the stack, so no request to add a key may have been made.
  EXPECT_TRUE(fx.fake.requests("POST", "/api-n/1/stacks/42/ssh-keys").empty());
}

TEST_F(Info, NotReadyShowsNoCommands) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(1, "Acme");
    s.addStack(1, json::Object{{"id", 42}, {"name", "fresh"}});
  });
  bind(1, 42);
  auto r = fx.run({"stacks", "info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Without an SSH endpoint in the stack or in the target, the Commands section is left out, as
  // are the Domains row and the Services table when there is nothing to put in them.
  EXPECT_EQ(r.out,
            "Stack fresh (id=42)\n"
            "\n"
            "Details\n"
            "  Company:    1\n"
            "  SSH:        not ready yet\n"
            "\n");
}

TEST_F(Info, TargetEndpointWhenStackHasNone) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(1, "Acme");
    s.addStack(1, json::Object{{"id", 42}, {"name", "shop"}});
  });
  // The third argument is raw JSON added to the target object, hence its leading comma. The stack
  // itself has no "ssh" member here, so host, port and user have to come from the target.
  bind(1, 42, R"(,"ssh":{"hostname":"10.0.0.5","port":22,"username":"deploy"})");
  auto r = fx.run({"stacks", "info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  SSH:        deploy@10.0.0.5:22\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ssh -i " + keyPath() + " -p 22 deploy@10.0.0.5\n"), std::string::npos) << r.out;
}

// The copy-paste lines quote a host or user from the platform that a shell
// would act on; the details show control characters escaped; --json keeps
// the exact values.
TEST_F(Info, OutsideValuesAreQuotedForTheShellAndEscapedForTheTerminal) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(1, "Acme");
    s.addStack(1, json::Object{
                      {"id", 42},
                      {"name", "shop\x1b]0;owned\x07"},
                      {"services",
                       json::Array{json::Object{{"service", "web\r"}, {"state", "running"}, {"image", "img\x1b[2J"}}}},
                      {"ssh", json::Object{{"hostname", "h.example $(touch x)"}, {"port", 22}, {"username", "u;id"}}},
                  });
  });
  bind(1, 42);
  auto r = fx.run({"stacks", "info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string key = keyPath();
  // User and host are quoted separately with the @ between them, and the shell joins the pieces
  // into one word, so $(touch x) and ;id are not run. The SSH row is meant for reading and shows
  // them without quotes. The services columns are measured after escaping: "web\r" takes five
  // characters on screen, which widens the NAME column.
  EXPECT_EQ(r.out,
            "Stack shop\\x1b]0;owned\\x07 (id=42)\n"
            "\n"
            "Details\n"
            "  Company:    1\n"
            "  SSH:        u;id@h.example $(touch x):22\n"
            "\n"
            "Services\n"
            "  NAME   STATE    IMAGE\n"
            "  web\\r  running  img\\x1b[2J\n"
            "\n"
            "Commands\n"
            "  ssh -i " +
                key +
                " -p 22 'u;id'@'h.example $(touch x)'\n"
                "  scp -i " +
                key +
                " -P 22 <file> 'u;id'@'h.example $(touch x)':/srv/stack/\n"
                "  rsync -e \"ssh -i " +
                key + " -p 22\" -av ./ 'u;id'@'h.example $(touch x)':/srv/stack/\n");
  auto j = fx.run({"stacks", "info", "--json"});
  ASSERT_EQ(j.exitCode, 0) << j.err;
  json::Value v = json::parse(j.out);
  EXPECT_EQ(v.find("stack_name")->asString(), "shop\x1b]0;owned\x07");
  EXPECT_EQ(v.find("ssh_host")->asString(), "h.example $(touch x)");
  EXPECT_NE(j.out.find("\\u001b"), std::string::npos);
}

TEST_F(Info, JSONOnly) {
  seedReadyStack();
  bind(1, 42);
  auto r = fx.run({"stacks", "info", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The text is compared exactly because the layout matters here. The top-level keys are in
  // alphabetical order, but a service keeps service, state, image.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"company_id\": 1,\n"
            "  \"domains\": [\n"
            "    \"shop.example\",\n"
            "    \"www.shop.example\"\n"
            "  ],\n"
            "  \"services\": [\n"
            "    {\n"
            "      \"service\": \"web\",\n"
            "      \"state\": \"running\",\n"
            "      \"image\": \"shop-web:latest\"\n"
            "    },\n"
            "    {\n"
            "      \"service\": \"database\",\n"
            "      \"state\": \"exited\",\n"
            "      \"image\": \"postgres:16\"\n"
            "    }\n"
            "  ],\n"
            "  \"ssh_host\": \"vm42.talvo.test\",\n"
            "  \"ssh_key\": " +
                json::quote(keyPath()) +
                ",\n"
                "  \"ssh_port\": 2222,\n"
                "  \"ssh_user\": \"root\",\n"
                "  \"stack_id\": 42,\n"
                "  \"stack_name\": \"shop\"\n"
                "}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Info, JSONWithoutDomainsOrServicesHasNulls) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(1, "Acme");
    s.addStack(1, json::Object{{"id", 42}, {"name", "fresh"}});
  });
  bind(1, 42);
  auto r = fx.run({"stacks", "info", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json::Value v = json::parse(r.out);
  // Missing lists are null here, unlike "stacks list --json", where a stack without domains gets
  // an empty array.
  EXPECT_TRUE(v.find("domains")->isNull());
  EXPECT_TRUE(v.find("services")->isNull());
  // A stack that is not ready has an empty host and port 0, but the user is still "root". A reader
  // of this JSON must test the host, not the user.
  EXPECT_EQ(v.find("ssh_host")->asString(), "");
  EXPECT_EQ(v.find("ssh_port")->asNumber().text(), "0");
  EXPECT_EQ(v.find("ssh_user")->asString(), "root");
}

TEST_F(Info, StackIDOutsideTargetSearchesAllCompanies) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(1, "Acme");
    s.addCompany(2, "Beta");
    s.addStack(1, json::Object{{"id", 42}, {"name", "shop"}});
    s.addStack(2, json::Object{{"id", 77}, {"name", "other"}});
  });
  // The target names stack 42 in company 1, which says nothing about stack 77. The command has to
  // find the owner among the companies and then show company 2 instead of the bound one.
  bind(1, 42);
  auto r = fx.run({"stacks", "info", "--stack-id", "77"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Stack other (id=77)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Company:    2\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fx.fake.requests("GET", "/api-n/2/stacks/77").empty());
}

TEST_F(Info, StackIDOfTheTargetUsesItsCompany) {
  seedReadyStack();
  bind(1, 42);
  auto r = fx.run({"stacks", "info", "--stack-id", "42"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // When the given ID equals the bound one, the company is already known from the target, so the
  // company list must not be requested.
  EXPECT_TRUE(fx.fake.requests("GET", "/api-n/companies").empty());
}

TEST_F(Info, UnboundDirectory) {
  fx.fake.withState([](FakeState& s) { s.addCompany(1, "Acme"); });
  auto r = fx.run({"stacks", "info"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dorezuze: no stack in .talvostate — pass --stack-id to specify one\n");
}

TEST_F(Info, PageDirectoryRefused) {
  // The state file is written by hand because its service is "page" and its target has a page ID
  // instead of a stack.
  fx.project().write(".talvostate",
                     R"({"service":"page","active-target":"default","targets":{"default":{"page_id":3}}})");
  auto r = fx.run({"stacks", "info"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Directory is linked to a page"), std::string::npos) << r.err;
}

// ---- scale ----

class Scale : public Overview {
 protected:
  // The default profile 2 is the seeded "small"; passing an ID outside 2, 3 and 7 gives a stack
  // whose profile is not on offer. The company is added before its profiles.
  void seedStack(int64_t profile = 2) {
    fx.fake.withState([profile](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addStack(1, json::Object{{"id", 42}, {"name", "shop"}, {"profile_id", profile}});
    });
    seedProfiles(1);
  }
  // Reads what the fake now stores, not what the command printed. Stack 42 must exist in company 1
  // with a profile ID, because the lookup result is used without a check.
  int64_t platformProfile() {
    return fx.fake.withState(
        [](FakeState& s) { return std::stoll(s.findStack(1, 42)->find("profile_id")->asNumber().text()); });
  }
};

TEST_F(Scale, ArgumentAndFlagRulesBeforeAnyRequest) {
  seedStack();
  bind(1, 42);
  auto expectErr = [&](std::vector<std::string> args, const std::string& msg) {
    // The command words are put in front, so each call below lists just the arguments that matter.
    args.insert(args.begin(), {"stacks", "scale"});
    auto r = fx.run(args);
    EXPECT_EQ(r.exitCode, 1) << msg;
    EXPECT_EQ(r.err, "dorezuze: " + msg + "\n");
  };
  expectErr({"3", "--profile-id", "4"}, "use either a profile-id argument or --profile-id");
  expectErr({"0"}, "profile ID must be a positive integer");
  expectErr({"abc"}, "profile ID must be a positive integer");
  // "-3" has to arrive as an argument and get the message about positive integers, not one about
  // an unknown flag.
  expectErr({"-3"}, "profile ID must be a positive integer");
  expectErr({"--profile-id", "0"}, "profile ID must be a positive integer");
  expectErr({"--profile-id", "-2"}, "profile ID must be a positive integer");
  expectErr({"3", "--stack-id", "-1"}, "stack and company IDs must be positive integers");
  expectErr({"--no-input"}, "supply a profile-id argument or --profile-id with --no-input");
  expectErr({"1", "2"}, "accepts at most 1 arg(s), received 2");
  // Seeded data and a bound target would have let a request succeed, so an empty record shows that
  // each of these errors came before any contact with the platform.
  EXPECT_TRUE(fx.fake.requests().empty());
}

TEST_F(Scale, ArgumentChangesProfileAndTarget) {
  seedStack();
  bind(1, 42, R"(,"profile_id":2)");
  auto r = fx.run({"stacks", "scale", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Stack shop (id=42), current profile ID: 2\nStack profile changed to 3.\n");
  EXPECT_EQ(platformProfile(), 3);
  // Both sides must move together: the platform's stack and the profile ID saved in the target.
  EXPECT_EQ(boundTarget()->ProfileID, 3);
  // An explicit ID is not looked up in the profile list first, so judging whether it exists is
  // left to the platform.
  EXPECT_TRUE(fx.fake.requests("GET", "/api-n/1/stacks-profiles").empty());
  EXPECT_EQ(fx.fake.lastRequest().json(), json::parse(R"({"profile_id":3})"));
}

TEST_F(Scale, PickerWithPipedInput) {
  seedStack();
  bind(1, 42);
  // Entries: current first (with its label), then the others in order.
  auto r = fx.run({"stacks", "scale"}, "3\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, std::string(kNote) +
                       "Select a stack profile:\n"
                       "  [1] small [Normal] (id=2, 1 vCPU, 1024 MB RAM, 10 GB included storage) — current\n"
                       "  [2] large [Normal] (id=3, 2 vCPU, 4096 MB RAM, 40 GB included storage)\n"
                       "  [3] nap [Sleepy] (id=7, 0.5 vCPU, 512 MB RAM, 5 GB included storage)\n"
                       "Select [1-3]: ");
  EXPECT_EQ(r.out, "Stack shop (id=42), current profile ID: 2\nStack profile changed to 7.\n");
  EXPECT_EQ(platformProfile(), 7);
  EXPECT_EQ(boundTarget()->ProfileID, 7);
}

TEST_F(Scale, KeepCurrentStillAlignsTarget) {
  seedStack(9);  // not in the profile list
  // The target holds a stale 5 while the platform says 9. Keeping the current profile sends no
  // change but must still correct the saved value to 9.
  bind(1, 42, R"(,"profile_id":5)");
  auto r = fx.run({"stacks", "scale"}, "1\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Profile 9 has no details to show, so the first entry is a plain "Keep" line, and the listed
  // profiles start at position 2.
  EXPECT_NE(r.err.find("  [1] Keep current profile (id=9)\n  [2] small"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "Stack shop (id=42), current profile ID: 9\nCurrent profile selected; stack unchanged.\n");
  EXPECT_TRUE(fx.fake.requests("PUT", "/api-n/1/stacks/42/config").empty());
  EXPECT_EQ(boundTarget()->ProfileID, 9);
}

TEST_F(Scale, OtherStackLeavesTargetAlone) {
  seedStack();
  fx.fake.withState([](FakeState& s) {
    s.addCompany(2, "Beta");
    s.addStack(2, json::Object{{"id", 77}, {"name", "other"}, {"profile_id", 2}});
  });
  bind(1, 42, R"(,"profile_id":2)");
  auto r = fx.run({"stacks", "scale", "--stack-id", "77", "--profile-id", "3", "--no-input"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Stack other (id=77), current profile ID: 2\nStack profile changed to 3.\n");
  EXPECT_FALSE(fx.fake.requests("PUT", "/api-n/2/stacks/77/config").empty());
  // Stack 77 is not the one the directory is bound to, so the new profile 3 must not be written
  // into the target of stack 42.
  EXPECT_EQ(boundTarget()->ProfileID, 2);
}

TEST_F(Scale, MissingStackInCompany) {
  seedStack();
  // The target names stack 99, but company 1 has only stack 42. The message ends in a colon
  // because the cause of the failure follows it.
  bind(1, 99);
  auto r = fx.run({"stacks", "scale", "3"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("dorezuze: stack 99 not found in company 1: "), std::string::npos) << r.err;
}

TEST_F(Scale, NoStackAnywhere) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(1, "Acme");
    s.addCompany(2, "Beta");
  });
  // No stack is seeded and the directory is unbound, so the search goes through both companies and
  // finds nothing. Without --stack-id there is not even an ID to search for, and the error names
  // the state file instead.
  auto r = fx.run({"stacks", "scale", "3", "--stack-id", "5"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dorezuze: stack 5 not found in any company accessible with this token\n");
  auto unbound = fx.run({"stacks", "scale", "3"});
  EXPECT_EQ(unbound.err, "dorezuze: no stack found in .talvostate — pass --stack-id to specify one\n");
}

}  // namespace
}  // namespace dz::testing
