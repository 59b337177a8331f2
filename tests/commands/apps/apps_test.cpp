// apps list, info and ssh against the fake platform and a real OpenSSH
// server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "config/config.hpp"
#include "support/shell_fixture.hpp"

namespace dz::testing {
namespace {

using ::testing::HasSubstr;

// Adds app data to the shell fixture. The seeding lambda captures nothing and still uses `server`,
// so `server` must have static storage; turning it into an ordinary member would break these
// lambdas.
class Apps : public ShellTest {
 protected:
  // Company 1 "Acme" with three apps; app 7 is reachable on the server.
  void seedApps() {
    // The three apps differ in how much they carry, so the tests can follow each fallback: 7 has
    // every name and an endpoint, 8 has a name but no endpoint, 9 has little beyond its internal
    // name.
    fx.fake.withState([](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addCompany(2, "Beta", "ops@beta.test");
      // `custom_name` wins over `name` in the output. The domains mix a comma with a double space
      // on purpose: the list normalises them to ", " while info prints the text as stored.
      s.addApp(1, json::Object{
                      {"id", 7},
                      {"name", "shop"},
                      {"custom_name", "Shop Front"},
                      {"internal_name", server->user()},
                      {"server_names", "shop.example, www.shop.example  old.shop.example"},
                      {"status", json::Object{{"enabled", true}, {"state", "running"}}},
                      {"runtime", json::Object{{"image", "php:8.3"}}},
                      {"plan", json::Object{{"name", "Basic"}}},
                      // The first usable entry has no user name.
                      {"ssh_access", json::Array{json::Object{{"hostname", ""}, {"port", 22}},
                                                 json::Object{{"hostname", server->host()}, {"port", server->port()}}}},
                  });
      s.addApp(
          1, json::Object{
                 {"id", 8}, {"name", "blog"}, {"internal_name", "app8"}, {"status", json::Object{{"enabled", false}}}});
      // With no `name` the internal name is displayed, and with no `status` the app counts as
      // disabled.
      s.addApp(2, json::Object{{"id", 9}, {"internal_name", "app9"}, {"server_names", "b.example"}});
      // Keyed by company and app id. Only app 7 has an entry, so the other apps show what info
      // does without one.
      s.appActiveTech[{1, 7}] = json::Object{{"tech", "php"}, {"version", "8.3"}};
    });
  }
  std::string keyPath() const { return config::SSHKeyPath(fx.env()).string(); }
};

// ---- list ----

TEST_F(Apps, ListShowsDisplayNamesStatusAndDomains) {
  seedApps();
  auto r = fx.run({"apps", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The row of app 8 ends in two blanks: the column gap is written even when the domains are
  // empty.
  EXPECT_EQ(r.out,
            "ID  COMPANY   NAME        STATUS    DOMAINS\n"
            "7   Acme (1)  Shop Front  enabled   shop.example, www.shop.example, old.shop.example\n"
            "8   Acme (1)  blog        disabled  \n"
            "9   Beta (2)  app9        disabled  b.example\n");
}

TEST_F(Apps, ListOneCompany) {
  seedApps();
  auto r = fx.run({"apps", "list", "--company", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID  COMPANY  NAME  STATUS    DOMAINS\n"
            "9   2        app9  disabled  b.example\n");
}

TEST_F(Apps, ListEscapesControlCharactersInNames) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(1, "Acme");
    // The hex escape in the literal ends at "[", which is no hex digit, so the name holds one real
    // ESC byte.
    s.addApp(1, json::Object{{"id", 3}, {"name", "evil\x1b[2Jname"}});
  });
  auto r = fx.run({"apps", "list", "--company", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The ESC byte must come out as the four visible characters \x1b, leaving the terminal nothing
  // to act on; the rest of the name is unchanged.
  EXPECT_THAT(r.out, HasSubstr("evil\\x1b[2Jname"));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// ---- info ----

TEST_F(Apps, InfoShowsDetailsAndHelperCommands) {
  seedApps();
  // No --company is given, so the command has to work out from the app id that 7 belongs to
  // company 1.
  auto r = fx.run({"apps", "info", "--app-id", "7"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string ep = server->user() + "@" + server->host();
  const std::string port = std::to_string(server->port());
  // The endpoint comes from the second ssh_access entry, because the first has an empty hostname.
  // Note the port flag: ssh takes -p, scp takes -P.
  EXPECT_EQ(r.out,
            "App Shop Front (id=7)\n\n"
            "Details\n"
            "  Company:    Acme (1)\n"
            "  Internal:   " +
                server->user() +
                "\n"
                "  Status:     enabled\n"
                "  State:      running\n"
                "  Runtime:    php:8.3\n"
                "  Tech:       php 8.3\n"
                "  Plan:       Basic\n\n"
                "Network\n"
                "  Domains:    shop.example, www.shop.example  old.shop.example\n"
                "  SSH:        " +
                ep + ":" + port +
                "\n\n"
                "Commands\n"
                "  ssh -i " +
                keyPath() + " -p " + port + " " + ep +
                "\n"
                "  scp -i " +
                keyPath() + " -P " + port + " <file> " + ep +
                ":/srv/app/\n"
                "  rsync -e \"ssh -i " +
                keyPath() + " -p " + port + "\" -av ./ " + ep + ":/srv/app/\n");
  // info does not install the key.
  EXPECT_TRUE(fx.fake.requests("PUT", "/api-n/1/apps/7/ssh-keys").empty());
}

TEST_F(Apps, InfoWithoutEndpointSaysNotReady) {
  seedApps();
  auto r = fx.run({"apps", "info", "--app-id", "8", "--company", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  SSH:        not ready yet\n\n"));
  // The helper commands need a host and port, so the whole block is dropped, heading included.
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Commands\n")));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Tech:")));
}

TEST_F(Apps, InfoJSONWithAndWithoutActiveTech) {
  seedApps();
  auto r = fx.run({"apps", "info", "--app-id", "7", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The text is compared whole, which also fixes the alphabetical key order. `domains` keeps its
  // stored double space here too.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"active_tech\": {\n"
            "    \"tech\": \"php\",\n"
            "    \"version\": \"8.3\"\n"
            "  },\n"
            "  \"app_id\": 7,\n"
            "  \"company_id\": 1,\n"
            "  \"company_name\": \"Acme\",\n"
            "  \"domains\": \"shop.example, www.shop.example  old.shop.example\",\n"
            "  \"enabled\": true,\n"
            "  \"internal_name\": \"" +
                server->user() +
                "\",\n"
                "  \"name\": \"Shop Front\",\n"
                "  \"plan\": \"Basic\",\n"
                "  \"runtime\": \"php:8.3\",\n"
                "  \"ssh_host\": \"" +
                server->host() +
                "\",\n"
                "  \"ssh_key\": \"" +
                keyPath() +
                "\",\n"
                "  \"ssh_port\": " +
                std::to_string(server->port()) +
                ",\n"
                "  \"ssh_user\": \"" +
                server->user() +
                "\",\n"
                "  \"state\": \"running\"\n"
                "}\n");
  EXPECT_EQ(r.err, "");

  auto other = fx.run({"apps", "info", "--app-id", "9", "--json"});
  ASSERT_EQ(other.exitCode, 0) << other.err;
  auto v = json::parse(other.out);
  // A missing active tech leaves its key out, while a missing endpoint keeps `ssh_port` with the
  // value 0. Consumers can rely on the port key but have to test for the tech key.
  EXPECT_EQ(v.find("active_tech"), nullptr);
  EXPECT_EQ(v.find("name")->asString(), "app9");
  EXPECT_EQ(*v.find("ssh_port"), json::Value(0));
  EXPECT_EQ(v.find("company_name")->asString(), "Beta");
}

TEST_F(Apps, InfoPicksFromTheListWhenNoIDIsGiven) {
  seedApps();
  // Company 2 has a single app, so the pick needs no answer on input.
  auto r = fx.run({"apps", "info", "--company", "2", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(*json::parse(r.out).find("app_id"), json::Value(9));

  auto none = fx.run({"apps", "info", "--company", "3"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err, "dorezuze: no apps found\n");
}

// ---- ssh ----

TEST_F(Apps, SSHRunsTheCommandAsTheInternalNameAndInstallsTheKey) {
  seedApps();
  // Flag parsing stops at the first word of the remote command. The later "--app-id" therefore
  // reaches showargs and does not replace 7, and "x y" arrives as one argument, so the quoting
  // survives the remote shell.
  auto r = fx.run({"apps", "ssh", "--app-id", "7", "showargs", "-la", "--app-id", "x y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("[-la]\n[--app-id]\n[x y]\n"));
  auto keys = fx.fake.withState([](FakeState& s) { return s.appSSHKeys[{1, 7}]; });
  // The key is registered without its trailing line break, and exactly once after the first run.
  EXPECT_EQ(keys, std::vector<std::string>{trimSpace(server->clientKey().PublicKeyAuthz)});
  // The first connection remembers the host key under its known-host name.
  EXPECT_EQ(fx.readConfig().SSH.KnownHostKeys.at(knownName()), server->hostKey());
  // The second connection has to work with the host key and the client key that are already
  // stored.
  auto again = fx.run({"apps", "ssh", "--app-id", "7", "true"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
}

TEST_F(Apps, SSHEndsTheProcessWithTheRemoteStatus) {
  seedApps();
  // Two different codes show that the remote status is passed on as it is and not folded into a
  // general 1.
  for (int status : {3, 9}) {
    auto r = fx.run({"apps", "ssh", "--app-id", "7", "sh", "-c", "exit " + std::to_string(status)});
    EXPECT_EQ(r.exitCode, status);
    // Nothing printed after the remote command.
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Apps, SSHShellWithoutACommand) {
  seedApps();
  // The shell starts in the account's home, not in a fixed directory.
  auto r = fx.run({"apps", "ssh", "--app-id", "7"}, "echo \"AT-$(pwd)\"\nexit 4\n");
  EXPECT_EQ(r.exitCode, 4);
  // The slash proves that the shell ran the line: an echo of the typed text would read
  // "AT-$(pwd)".
  EXPECT_THAT(r.out, HasSubstr("AT-/"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("AT-/srv/stack")));
}

TEST_F(Apps, SSHRefusals) {
  seedApps();
  // Company 1 was seeded with 7 and then 8, so index 1 removes app 8.
  fx.fake.withState([](FakeState& s) { s.apps[1].erase(s.apps[1].begin() + 1); });
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first case has a command but no app id and must not go on to pick one. The third has no
  // command, so it gets as far as picking and finds nothing.
  const Case cases[] = {
      {{"apps", "ssh", "ls"}, "dorezuze: provide --app-id when running a remote command\n"},
      {{"apps", "ssh", "--app-id", "9", "ls"}, "dorezuze: app has no SSH endpoint yet\n"},
      {{"apps", "ssh", "--company", "3"}, "dorezuze: no apps found\n"},
  };
  for (const auto& c : cases) {
    auto r = fx.run(c.args);
    EXPECT_EQ(r.exitCode, 1) << join(c.args, " ");
    EXPECT_EQ(r.err, c.err) << join(c.args, " ");
  }
  // The existing keys are read before any are set, so a refused GET is enough to stop the command.
  // The nested prefixes in the message name both steps.
  fx.fake.fail("GET", "/api-n/1/apps/7/ssh-keys", 403, R"({"error":"forbidden"})");
  auto r = fx.run({"apps", "ssh", "--app-id", "7", "true"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("set ssh keys: list ssh keys: "));
}

}  // namespace
}  // namespace dz::testing
