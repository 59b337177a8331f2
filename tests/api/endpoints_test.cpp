// Account, company, app and stack endpoints against the fake platform.
#include <gtest/gtest.h>

#include <sstream>

#include "api/account.hpp"
#include "api/apps.hpp"
#include "api/client.hpp"
#include "api/companies.hpp"
#include "api/stack_domains.hpp"
#include "api/stacks.hpp"
#include "support/expect.hpp"
#include "support/fake_platform.hpp"

namespace dz::api {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::FakeState;
using testing::thrownBy;

// Canned stack record whose gaps matter as much as its values. It has no websockets key, so the
// decoded optional stays empty and proxy updates built from this record send true. The redirect to
// HTTPS is an explicit false, which must stay distinct from absent. Its two domains and profile 3
// are counted on by later expectations, so a change here ripples through several tests.
constexpr const char* kStack42 = R"({
  "sleepy": true, "id": 42, "name": "web", "owner": "acme", "profile_id": 3,
  "services": [{"service": "app", "state": "running", "image": "web:1", "ports": [80]}],
  "domains": ["a.example.com", "b.example.com"], "hsts": 31536000,
  "redirect_to_first": true, "http_to_https_redirect": false, "status": "running",
  "ssh": {"hostname": "vm1.example.net", "port": 2222, "username": "deploy"},
  "pull_token": "pt-1", "created_at": "2024-01-01"})";

// App record with every nested object that the decode test reads: runtime, status, SSH access,
// owner and plan. The server names are one space-separated string and are expected back unsplit.
constexpr const char* kApp9 = R"({
  "id": 9, "name": "shop", "internal_name": "shop-int", "custom_name": "Shop", "server_names": "shop.example.com www.shop.example.com",
  "runtime": {"id": 4, "image": "php:8.3", "default": true}, "status": {"enabled": true, "state": "running"},
  "ssh_access": [{"hostname": "app1.example.net", "port": 22, "username": "shop"}],
  "owner": {"id": 11, "email": "o@example.com"},
  "plan": {"id": 2, "name": "Medium", "ram": 2048, "disk": 20, "cpu_quota": 200}})";

// Shared setup that runs a real client against an in-process fake platform. Googletest builds a
// new instance for each test, so state changed by one test cannot leak into another. Declaration
// order matters: the client's initializer calls fake.baseURL() and points at the notices stream,
// so both must be constructed before it, and reverse destruction then tears the client down first.
class Endpoints : public ::testing::Test {
 protected:
  FakePlatform fake;
  // Collects the text of retry messages. An empty stream at the end of a test shows that no retry
  // was announced.
  std::ostringstream notices;
  // Durations the client asked to sleep, in order. Nothing really waits on them.
  std::vector<std::chrono::milliseconds> pauses;
  // The injected sleep only records the requested pause, so retry tests with two pauses of five
  // seconds finish at once. The lambda captures this, which stays valid because the client is a
  // member of the same object.
  Client client{fake.baseURL(), "tok", ClientOptions{.notices = &notices, .sleep = [this](std::chrono::milliseconds d) {
                                                       pauses.push_back(d);
                                                     }}};

  // Seeds one company with id 7 that owns app 9 and stack 42. The tests address these ids
  // literally, and neighbours such as company 8 or stack 43 are left out on purpose so that
  // lookups of them can miss.
  void SetUp() override {
    fake.withState([](FakeState& s) {
      s.me =
          json::parse(R"({"id": 5, "email": "dev@example.com", "first_name": "Ada", "last_name": "L", "role": "x"})");
      // Two tokens, so that deleting number 3 leaves exactly one to list.
      s.apiTokens = json::parse(R"([{"id": 3, "prefix": "dz_0123456789abc"}, {"id": 4, "prefix": "other"}])").asArray();
      s.loginCode = "c0de";
      s.loginVerifier = "verifier";
      s.loginToken = json::parse(R"({"token": "new-token", "token_id": 77})");
      s.addCompany(7, "Acme", "billing@acme.example");
      s.addApp(7, json::parse(kApp9));
      // App data is keyed by the pair of company id and app id, here company 7 and app 9.
      s.appActiveTech[{7, 9}] = json::parse(R"({"tech": "php", "version": "8.3"})");
      s.appSSHKeys[{7, 9}] = {"ssh-ed25519 AAAA one"};
      s.addStack(7, json::parse(kStack42));
      s.profiles[7] =
          json::parse(R"([{"sleepy": false, "id": 3, "name": "S", "resources": {"memory_mb": 1024, "vcpu": 0.5},
                                       "storage_included_gb": 10}])")
              .asArray();
      // Stack settings are keyed by the stack id alone. The seeded key and registry let later
      // tests tell an addition from a replacement and give the registry deletion something to
      // remove.
      s.stackData[42].sshKeys = {"ssh-ed25519 AAAA deploy"};
      s.stackData[42].registries.push_back(json::Object{{"registry", "ghcr.io"}, {"username", "u"}, {"password", "p"}});
    });
  }

  // Decodes the record locally instead of fetching it. The proxy cases below expect exactly one
  // recorded request, and a GetStack call would add a second.
  Stack stack42() const { return json::decodeAs<Stack>(kStack42); }
};

// Pins the wire format of the endpoint functions: one call per row, compared with the method,
// target, content type and body that the fake recorded. Bodies are compared as exact text, so the
// order of the JSON keys counts, and so does sending an empty key list as [] and not as null.
TEST_F(Endpoints, EveryOperationSendsItsRequest) {
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string method;
    std::string target;
    std::optional<std::string> contentType;  // nullopt: none sent
    std::string body;
  };
  // The calls are stored as lambdas and run only in the loop below, in this order. The fake is not
  // reset between rows, so their effects pile up: token 3 is gone after its row and the stack
  // named new stays. A new row must not rely on something an earlier one removed.
  const Case cases[] = {
      {"ExchangeCLILogin", [&] { ExchangeCLILogin(client, "c0de", "verifier"); }, "POST", "/api-n/auth/cli/exchange",
       "application/json", R"({"code":"c0de","code_verifier":"verifier"})"},
      {"ListAPITokens", [&] { ListAPITokens(client); }, "GET", "/api-n/me/api-tokens", std::nullopt, ""},
      {"DeleteAPIToken", [&] { DeleteAPIToken(client, 3); }, "DELETE", "/api-n/me/api-tokens/3", std::nullopt, ""},
      {"GetMe", [&] { GetMe(client); }, "GET", "/api-n/me", std::nullopt, ""},
      {"ListCompanies", [&] { ListCompanies(client); }, "GET", "/api-n/companies", std::nullopt, ""},
      {"ListApps", [&] { ListApps(client, 7); }, "GET", "/api-n/7/apps", std::nullopt, ""},
      {"GetApp", [&] { GetApp(client, 7, 9); }, "GET", "/api-n/7/apps/9", std::nullopt, ""},
      {"GetAppActiveTech", [&] { GetAppActiveTech(client, 7, 9); }, "GET", "/api-n/7/apps/9/active-tech", std::nullopt,
       ""},
      {"ListAppSSHKeys", [&] { ListAppSSHKeys(client, 7, 9); }, "GET", "/api-n/7/apps/9/ssh-keys", std::nullopt, ""},
      {"SetAppSSHKeys",
       [&] {
         SetAppSSHKeys(client, 7, 9, {"k1", "k2"});
       },
       "PUT", "/api-n/7/apps/9/ssh-keys", "application/json", R"({"keys":["k1","k2"]})"},
      {"SetAppSSHKeys empty", [&] { SetAppSSHKeys(client, 7, 9, {}); }, "PUT", "/api-n/7/apps/9/ssh-keys",
       "application/json", R"({"keys":[]})"},
      {"ListStackProfiles", [&] { ListStackProfiles(client, 7); }, "GET", "/api-n/7/stacks-profiles", std::nullopt, ""},
      {"CreateStack", [&] { CreateStack(client, 7, "new", 3); }, "POST", "/api-n/7/stacks", "application/json",
       R"({"name":"new","profile_id":3})"},
      {"GetStack", [&] { GetStack(client, 7, 42); }, "GET", "/api-n/7/stacks/42", std::nullopt, ""},
      {"ListStacks", [&] { ListStacks(client, 7); }, "GET", "/api-n/7/stacks", std::nullopt, ""},
      {"UpdateStackProfile", [&] { UpdateStackProfile(client, 7, 42, 5); }, "PUT", "/api-n/7/stacks/42/config",
       "application/json", R"({"profile_id":5})"},
      {"UpdateCompose up", [&] { UpdateCompose(client, 7, 42, "services: {}\n", true); }, "PUT",
       "/api-n/7/stacks/42/compose?call_up=true", "text/plain", "services: {}\n"},
      {"UpdateCompose without up", [&] { UpdateCompose(client, 7, 42, "x: 1\n", false); }, "PUT",
       "/api-n/7/stacks/42/compose?call_up=false", "text/plain", "x: 1\n"},
      {"UpdateStackEnv", [&] { UpdateStackEnv(client, 7, 42, "A=1\nB=<&>\n"); }, "PUT", "/api-n/7/stacks/42/env",
       "text/plain", "A=1\nB=<&>\n"},
      {"StackAction", [&] { StackAction(client, 7, 42, "restart"); }, "PUT", "/api-n/7/stacks-actions/42/restart",
       std::nullopt, ""},
      {"ListStackSSHKeys", [&] { ListStackSSHKeys(client, 7, 42); }, "GET", "/api-n/7/stacks/42/ssh-keys", std::nullopt,
       ""},
      {"AddStackSSHKey", [&] { AddStackSSHKey(client, 7, 42, "ssh-ed25519 AAAA me@host"); }, "POST",
       "/api-n/7/stacks/42/ssh-keys", "application/json", R"({"key":"ssh-ed25519 AAAA me@host"})"},
      {"ListStackRegistries", [&] { ListStackRegistries(client, 7, 42); }, "GET", "/api-n/7/stacks/42/registries",
       std::nullopt, ""},
      {"AddStackRegistry", [&] { AddStackRegistry(client, 7, 42, "registry.gitlab.com", "bot", "s3cret"); }, "POST",
       "/api-n/7/stacks/42/registries", "application/json",
       R"({"registry":"registry.gitlab.com","username":"bot","password":"s3cret"})"},
      {"DeleteStackRegistry", [&] { DeleteStackRegistry(client, 7, 42, "ghcr.io"); }, "DELETE",
       "/api-n/7/stacks/42/registries/ghcr.io", std::nullopt, ""},
      {"SetStackMaintenance", [&] { SetStackMaintenance(client, 7, 42, true); }, "POST",
       "/api-n/7/stacks/42/maintenance", "application/json", R"({"enabled":true})"},
      {"CheckStackDomain", [&] { CheckStackDomain(client, 7, 42, "shop.example.com"); }, "POST",
       "/api-n/7/stacks/42/proxy/domain-check", "application/json", R"({"domain":"shop.example.com"})"},
      {"AssignStackDomain", [&] { AssignStackDomain(client, 7, 42, "shop.example.com", true); }, "POST",
       "/api-n/7/stacks/42/proxy/domain-assign", "application/json",
       R"({"domain":"shop.example.com","create_dns":true})"},
      {"UpdateStackProxy", [&] { UpdateStackProxy(client, 7, stack42()); }, "PUT", "/api-n/7/stacks/42/proxy",
       "application/json",
       R"({"domains":["a.example.com","b.example.com"],"websockets":true,"hsts":31536000,"redirect_to_first":true,"http_to_https_redirect":false})"},
      {"UpdateStackDomains", [&] { UpdateStackDomains(client, 7, stack42(), {"c.example.com"}); }, "PUT",
       "/api-n/7/stacks/42/proxy", "application/json",
       R"({"domains":["c.example.com"],"websockets":true,"hsts":31536000,"redirect_to_first":true,"http_to_https_redirect":false})"},
  };
  for (const auto& c : cases) {
    // Drops what earlier rows recorded, so the count below belongs to this call alone.
    fake.clearRequests();
    // An exception is reported under the name of its row and the loop goes on, so one broken
    // endpoint does not hide the results of the others.
    try {
      c.call();
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
      continue;
    }
    auto reqs = fake.requests();
    // Exactly one request means no silent retry and no extra lookup before the real call. It has
    // to be an ASSERT because the next line indexes the first element.
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.target, c.target) << c.name;
    // Both sides are optionals. A row with nullopt therefore passes only if the header was not
    // sent at all; an empty header value would fail.
    EXPECT_EQ(r.header("Content-Type"), c.contentType) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    // A missing header becomes an empty string here, so it shows up as a plain mismatch with the
    // token.
    EXPECT_EQ(r.header("X-API-Key").value_or(""), "tok") << c.name;
    EXPECT_EQ(r.header("Accept").value_or(""), "application/json") << c.name;
  }
  // None of the rows may have gone through the retry path, which would have written a notice.
  EXPECT_TRUE(notices.str().empty());
}

// Follows stack records from the JSON answer into the typed struct, then covers listing, creation,
// a duplicate name and an unknown id.
TEST_F(Endpoints, DecodesStackRecords) {
  Stack s = GetStack(client, 7, 42);
  EXPECT_TRUE(s.Sleepy);
  EXPECT_EQ(s.ID, 42);
  EXPECT_EQ(s.Name, "web");
  EXPECT_EQ(s.Owner, "acme");
  EXPECT_EQ(s.ProfileID, 3);
  ASSERT_EQ(s.Services.size(), 1u);
  EXPECT_EQ(s.Services[0].Service, "app");
  EXPECT_EQ(s.Services[0].State, "running");
  EXPECT_EQ(s.Services[0].Image, "web:1");
  EXPECT_EQ(s.Domains, (std::vector<std::string>{"a.example.com", "b.example.com"}));
  EXPECT_EQ(s.HSTS, 31536000);
  // The record has no websockets key, and the optional must keep that fact. Decoding it to false
  // would make a later proxy update switch websockets off, since only an empty value is sent as
  // true.
  EXPECT_FALSE(s.Websockets.has_value());
  EXPECT_TRUE(s.RedirectToFirst);
  // Compared as an optional, so an empty value would fail too. The explicit false of the record
  // must survive.
  EXPECT_EQ(s.HTTPToHTTPSRedirect, std::optional<bool>(false));
  EXPECT_EQ(s.Status, "running");
  EXPECT_EQ(s.SSH.Hostname, "vm1.example.net");
  EXPECT_EQ(s.SSH.Port, 2222);
  EXPECT_EQ(s.SSH.Username, "deploy");
  EXPECT_EQ(s.PullToken, "pt-1");

  auto list = ListStacks(client, 7);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, 42);
  // A company without stacks gives an empty list and not an error.
  EXPECT_TRUE(ListStacks(client, 8).empty());

  Stack created = CreateStack(client, 7, "api", 3);
  // The fake numbers created stacks from 1000 upwards, so a new id cannot collide with the seeded
  // 42.
  EXPECT_GE(created.ID, 1000);
  EXPECT_EQ(created.Name, "api");
  EXPECT_EQ(created.ProfileID, 3);
  EXPECT_EQ(GetStack(client, 7, created.ID).Name, "api");
  // A second stack of the same name in company 7 is refused with status 422.
  auto dup = thrownBy([&] { CreateStack(client, 7, "api", 3); });
  // The search walks the chain of nested exceptions, so the API error is found even when it is
  // wrapped in another one. The null check must stop the test here, because the next line
  // dereferences the result.
  ASSERT_NE(findInChain<APIError>(dup), nullptr);
  EXPECT_EQ(findInChain<APIError>(dup)->status(), 422);

  // Stack 43 was never seeded, and the helper must recognise the resulting error as a not-found
  // answer.
  EXPECT_TRUE(isNotFoundAPIError(thrownBy([&] { GetStack(client, 7, 43); })));
}

// Does the same for the member, tokens, login exchange and app records. Reads and writes are
// mixed, so the order of the steps matters, as with the token count before and after the deletion.
TEST_F(Endpoints, DecodesAccountAndAppRecords) {
  MemberInfo me = GetMe(client);
  EXPECT_EQ(me.ID, 5);
  EXPECT_EQ(me.Email, "dev@example.com");
  EXPECT_EQ(me.FirstName, "Ada");
  EXPECT_EQ(me.LastName, "L");

  auto tokens = ListAPITokens(client);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].ID, 3);
  EXPECT_EQ(tokens[0].Prefix, "dz_0123456789abc");
  DeleteAPIToken(client, 3);
  // Of the seeded tokens 3 and 4 only number 4 is left, which shows that the deletion reached the
  // platform's state.
  EXPECT_EQ(ListAPITokens(client).size(), 1u);

  CLILoginToken t = ExchangeCLILogin(client, "c0de", "verifier");
  EXPECT_EQ(t.Token, "new-token");
  EXPECT_EQ(t.TokenID, 77);
  // The code is the same as before and only the verifier differs, so the 401 is down to the
  // verifier.
  auto bad = thrownBy([&] { ExchangeCLILogin(client, "c0de", "wrong"); });
  ASSERT_NE(findInChain<APIError>(bad), nullptr);
  EXPECT_EQ(findInChain<APIError>(bad)->status(), 401);

  App a = GetApp(client, 7, 9);
  EXPECT_EQ(a.ID, 9);
  EXPECT_EQ(a.Name, "shop");
  EXPECT_EQ(a.InternalName, "shop-int");
  EXPECT_EQ(a.CustomName, "Shop");
  EXPECT_EQ(a.ServerNames, "shop.example.com www.shop.example.com");
  EXPECT_EQ(a.Runtime.ID, 4);
  EXPECT_EQ(a.Runtime.Image, "php:8.3");
  EXPECT_TRUE(a.Runtime.Default);
  EXPECT_TRUE(a.Status.Enabled);
  EXPECT_EQ(a.Status.State, "running");
  ASSERT_EQ(a.SSHAccess.size(), 1u);
  EXPECT_EQ(a.SSHAccess[0].Hostname, "app1.example.net");
  EXPECT_EQ(a.SSHAccess[0].Port, 22);
  EXPECT_EQ(a.SSHAccess[0].Username, "shop");
  EXPECT_EQ(a.Owner.ID, 11);
  EXPECT_EQ(a.Owner.Email, "o@example.com");
  EXPECT_EQ(a.Plan.ID, 2);
  EXPECT_EQ(a.Plan.Name, "Medium");
  EXPECT_EQ(a.Plan.RAM, 2048);
  EXPECT_EQ(a.Plan.Disk, 20);
  EXPECT_EQ(a.Plan.CPUQuota, 200);
  EXPECT_EQ(ListApps(client, 7).size(), 1u);

  AppActiveTech tech = GetAppActiveTech(client, 7, 9);
  EXPECT_EQ(tech.Tech, "php");
  EXPECT_EQ(tech.Version, "8.3");

  EXPECT_EQ(ListAppSSHKeys(client, 7, 9), (std::vector<std::string>{"ssh-ed25519 AAAA one"}));
  // Setting keys replaces the whole list. The seeded key must be gone afterwards, and the new ones
  // come back in the order given.
  SetAppSSHKeys(client, 7, 9, {"a", "b"});
  EXPECT_EQ(ListAppSSHKeys(client, 7, 9), (std::vector<std::string>{"a", "b"}));
}

// Checks that writes really change the platform. All writes come first, then their effects are
// read back, through the matching read endpoint where the test uses one and from the fake's state
// for the compose text and environment.
TEST_F(Endpoints, StackSettingsReachThePlatform) {
  UpdateCompose(client, 7, 42, "services: {}\n", true);
  UpdateStackEnv(client, 7, 42, "A=1\n");
  AddStackSSHKey(client, 7, 42, "ssh-ed25519 BBBB ci");
  AddStackRegistry(client, 7, 42, "registry.gitlab.com", "bot", "pw");
  DeleteStackRegistry(client, 7, 42, "ghcr.io");
  UpdateStackProfile(client, 7, 42, 4);
  // Looks straight into the fake's state. The flag is compared as an optional, so it has to have
  // been received as true and not merely left unset.
  fake.withState([](FakeState& s) {
    const auto& d = s.stackData[42];
    EXPECT_EQ(d.compose, "services: {}\n");
    EXPECT_EQ(d.composeUp, std::optional<bool>(true));
    EXPECT_EQ(d.env, "A=1\n");
  });
  // Adding a key appends it: the seeded deploy key stays first.
  EXPECT_EQ(ListStackSSHKeys(client, 7, 42),
            (std::vector<std::string>{"ssh-ed25519 AAAA deploy", "ssh-ed25519 BBBB ci"}));
  // The seeded ghcr.io entry was deleted and the GitLab one added, so one name is left. The
  // listing carries registry names only, without the user name or password.
  EXPECT_EQ(ListStackRegistries(client, 7, 42), (std::vector<std::string>{"registry.gitlab.com"}));
  EXPECT_EQ(GetStack(client, 7, 42).ProfileID, 4);

  // No answer is seeded for this domain, so the fake falls back to the scope external. The domain
  // seeded next gets the managed answer together with its zone.
  DomainCheck check = CheckStackDomain(client, 7, 42, "shop.example.com");
  EXPECT_EQ(check.Domain, "shop.example.com");
  EXPECT_EQ(check.Scope, "external");
  fake.withState([](FakeState& s) {
    s.domainChecks["x.talvo.example"] =
        json::parse(R"({"domain": "x.talvo.example", "scope": "managed", "zone_domain": "talvo.example"})");
  });
  check = CheckStackDomain(client, 7, 42, "x.talvo.example");
  EXPECT_EQ(check.Scope, "managed");
  EXPECT_EQ(check.ZoneDomain, "talvo.example");

  DomainAssignment as = AssignStackDomain(client, 7, 42, "shop.example.com", true);
  EXPECT_EQ(as.Domain, "shop.example.com");
  EXPECT_TRUE(as.CreatedRecords);
  // The assigned domain is added behind the existing ones, so a.example.com and b.example.com are
  // followed by shop.example.com.
  EXPECT_EQ(GetStack(client, 7, 42).Domains.back(), "shop.example.com");

  // This copy now holds three domains, the two seeded ones and the one just assigned. The next
  // call must send a list of one without touching the copy, so the sizes 3 here and 1 on the
  // platform tell the two apart.
  Stack s = GetStack(client, 7, 42);
  UpdateStackDomains(client, 7, s, {"only.example.com"});
  EXPECT_EQ(s.Domains.size(), 3u) << "the caller's record stays as it was";
  EXPECT_EQ(GetStack(client, 7, 42).Domains, (std::vector<std::string>{"only.example.com"}));
}

// Company lists are decoded more loosely than other records. Ids may be strings or fractions, a
// zero or unusable id falls back to company_id, and a name or email that is not a string becomes
// empty and does not raise an error.
TEST_F(Endpoints, CompaniesDecodeTolerantly) {
  fake.withState([](FakeState& s) {
    s.companies = json::parse(R"([
      {"company_id": "17", "name": "From string"},
      {"id": 0, "company_id": 5, "name": 12, "email": "five@example.com"},
      {"id": "abc", "name": null},
      {"id": 3.9, "company_id": 8, "name": "Truncated", "email": false},
      {"id": "21", "company_id": 4},
      {},
      null
    ])")
                      .asArray();
  });
  auto companies = ListCompanies(client);
  struct Want {
    int64_t id;
    std::string name;
    std::string email;
  };
  // Row by row: the string "17" is read from company_id; id 0 gives way to company_id 5 and the
  // numeric name 12 is dropped; "abc" yields 0 with nothing to fall back on; 3.9 is cut to 3,
  // which is not zero, so company_id 8 is ignored; the string "21" likewise wins over 4; the empty
  // object and null both give an empty company.
  const std::vector<Want> want = {{17, "From string", ""},
                                  {5, "", "five@example.com"},
                                  {0, "", ""},
                                  {3, "Truncated", ""},
                                  {21, "", ""},
                                  {0, "", ""},
                                  {0, "", ""}};
  // The sizes must agree before the loop indexes both lists. It also shows that unusable entries
  // are kept as empty companies and not dropped.
  ASSERT_EQ(companies.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(companies[i].ID, want[i].id) << i;
    EXPECT_EQ(companies[i].Name, want[i].name) << i;
    EXPECT_EQ(companies[i].Email, want[i].email) << i;
  }

  // The tolerance ends at the entry itself: null is accepted as an empty company, but a bare
  // number in the list fails the whole call with a decode error.
  fake.withState([](FakeState& s) { s.companies = json::parse(R"([{"id": 1}, 7])").asArray(); });
  auto err = thrownBy([&] { ListCompanies(client); });
  EXPECT_NE(findInChain<json::DecodeError>(err), nullptr) << errorMessage(err);
}

// The client sorts the profiles, since the fake is seeded out of order. Profiles that are not
// sleepy come first, then less memory, then fewer vCPUs, then the name.
TEST_F(Endpoints, ProfilesAreSorted) {
  fake.withState([](FakeState& s) {
    s.profiles[7] = json::parse(R"([
      {"sleepy": true,  "id": 1, "name": "nap-small", "resources": {"memory_mb": 256,  "vcpu": 0.25}},
      {"sleepy": false, "id": 2, "name": "large",     "resources": {"memory_mb": 4096, "vcpu": 2}},
      {"sleepy": false, "id": 3, "name": "b-medium",  "resources": {"memory_mb": 2048, "vcpu": 1}},
      {"sleepy": false, "id": 4, "name": "a-medium",  "resources": {"memory_mb": 2048, "vcpu": 1}},
      {"sleepy": false, "id": 5, "name": "c-medium",  "resources": {"memory_mb": 2048, "vcpu": 0.5}},
      {"sleepy": true,  "id": 6, "name": "nap-big",   "resources": {"memory_mb": 8192, "vcpu": 4}},
      {"sleepy": false, "id": 7, "name": "small",     "resources": {"memory_mb": 512,  "vcpu": 1},
       "storage_included_gb": 10}
    ])")
                        .asArray();
  });
  auto profiles = ListStackProfiles(client, 7);
  std::vector<std::string> names;
  for (const auto& p : profiles) names.push_back(p.Name);
  // The three profiles with 2048 MB exercise the tie-breaks: c-medium leads with 0.5 vCPU despite
  // its name, and a-medium precedes b-medium at 1 vCPU each. nap-small has the least memory of all
  // at 256 MB, yet follows large because sleepy profiles go last.
  EXPECT_EQ(names,
            (std::vector<std::string>{"small", "c-medium", "a-medium", "b-medium", "large", "nap-small", "nap-big"}));
  EXPECT_EQ(profiles[0].ID, 7);
  EXPECT_EQ(profiles[0].Resources.MemoryMB, 512);
  EXPECT_DOUBLE_EQ(profiles[1].Resources.VCPU, 0.5);
  EXPECT_EQ(profiles[0].StorageIncludedGB, 10);
  EXPECT_TRUE(profiles.back().Sleepy);
}

// A 504 answer to a stack action is retried, with at most three attempts in total. Here the first
// two fail and the third succeeds, so the caller sees only the final result.
TEST_F(Endpoints, StackActionRetriesGatewayTimeouts) {
  const std::string path = "/api-n/7/stacks-actions/42/up";
  // The last argument is how many requests get this answer; after two the fake replies normally
  // again.
  fake.fail("PUT", path, 504, "<html>504 Gateway Time-out</html>", 2);
  fake.withState([](FakeState& s) {
    s.actionResponse = json::parse(R"({"message": "Stack is up", "stdout": "done", "stderr": "", "status": 0})");
  });
  StackActionResponse r = StackAction(client, 7, 42, "up");
  EXPECT_EQ(r.Message, "Stack is up");
  EXPECT_EQ(r.Stdout, "done");
  EXPECT_EQ(r.Status, 0);
  // Each notice names the attempt about to start, so the first one already says 2/3.
  EXPECT_EQ(notices.str(),
            "    [retry] Backend timed out, retrying (attempt 2/3)...\n"
            "    [retry] Backend timed out, retrying (attempt 3/3)...\n");
  // One pause before each retry, recorded by the injected sleep.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{5s, 5s}));
  // Two failed requests and the one that succeeded.
  EXPECT_EQ(fake.requests("PUT", path).size(), 3u);
}

// With three 504 answers the attempts run out and the last error reaches the caller as an API
// error with its status. Three requests go with only two pauses and two notices, because nothing
// follows the final attempt.
TEST_F(Endpoints, StackActionGivesUpAfterThreeTimeouts) {
  const std::string path = "/api-n/7/stacks-actions/42/stop";
  fake.fail("PUT", path, 504, "gateway", 3);
  auto err = thrownBy([&] { StackAction(client, 7, 42, "stop"); });
  const auto* api = findInChain<APIError>(err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->status(), 504);
  EXPECT_EQ(fake.requests("PUT", path).size(), 3u);
  EXPECT_EQ(pauses.size(), 2u);
  EXPECT_EQ(notices.str(),
            "    [retry] Backend timed out, retrying (attempt 2/3)...\n"
            "    [retry] Backend timed out, retrying (attempt 3/3)...\n");
}

// Only status 504 counts as a gateway time-out. Other failures, the related 502 and 503 included,
// must surface after a single request, since repeating an action that may have taken effect is not
// harmless.
TEST_F(Endpoints, StackActionDoesNotRetryOtherFailures) {
  const std::string path = "/api-n/7/stacks-actions/42/start";
  for (int status : {502, 500, 404, 503}) {
    // Without this the request count below would include those of the previous statuses.
    fake.clearRequests();
    fake.fail("PUT", path, status, "bad gateway");
    auto err = thrownBy([&] { StackAction(client, 7, 42, "start"); });
    ASSERT_NE(findInChain<APIError>(err), nullptr) << status;
    EXPECT_EQ(findInChain<APIError>(err)->status(), status);
    EXPECT_EQ(fake.requests("PUT", path).size(), 1u) << status;
  }
  EXPECT_TRUE(notices.str().empty());
  EXPECT_TRUE(pauses.empty());

  // A time-out of the connection itself is not a gateway answer either.
  fake.delay("PUT", path, 30s);
  // Gives up after 200 ms while the fake holds its answer for 30 s. The client writes to the same
  // notices stream, so a retry would show up there. It has no injected sleep, so its pauses would
  // not be recorded.
  Client impatient(fake.baseURL(), "tok", {.timeout = 200ms, .notices = &notices});
  auto err = thrownBy([&] { StackAction(impatient, 7, 42, "start"); });
  // No HTTP answer arrived, so the failure is a transport error, which has no status to test for
  // 504.
  EXPECT_NE(findInChain<http::TransportError>(err), nullptr);
  EXPECT_TRUE(notices.str().empty());
}

// Ties the default pause to five seconds, then checks the retry of a client without a notice
// stream.
TEST_F(Endpoints, StackActionRetryWaitsFiveSecondsByDefault) {
  ClientOptions defaults;
  EXPECT_EQ(defaults.retryPause, 5s);
  // Without a notice stream the retry still happens, silently.
  fake.fail("PUT", "/api-n/7/stacks-actions/42/down", 504, "", 1);
  // No sleep function is injected here, so the pause is real; one millisecond keeps the test
  // quick.
  Client quiet(fake.baseURL(), "tok", {.retryPause = 1ms});
  // With one 504 queued, this text can only come from the second attempt. It is the fake's own
  // reply when no action response has been set.
  EXPECT_EQ(StackAction(quiet, 7, 42, "down").Message, "stack down finished");
}

// The client compares the state in the answer with the one it asked for and throws if they differ,
// so a success status alone is not enough.
TEST_F(Endpoints, MaintenanceAnswerMustMatchTheRequest) {
  SetStackMaintenance(client, 7, 42, true);
  fake.withState([](FakeState& s) { EXPECT_TRUE(s.stackData[42].maintenance); });
  SetStackMaintenance(client, 7, 42, false);

  // Makes the fake answer with a fixed state whatever is requested. Here it says false to a
  // request for true, and further down the reverse, so both directions of the mismatch are
  // covered.
  fake.withState([](FakeState& s) { s.stackData[42].maintenanceAnswer = false; });
  auto err = thrownBy([&] { SetStackMaintenance(client, 7, 42, true); });
  EXPECT_EQ(errorMessage(err), "unexpected maintenance state: enabled=false");

  fake.withState([](FakeState& s) { s.stackData[42].maintenanceAnswer = true; });
  err = thrownBy([&] { SetStackMaintenance(client, 7, 42, false); });
  EXPECT_EQ(errorMessage(err), "unexpected maintenance state: enabled=true");
}

// Shows which proxy settings get a default and which are left out. Missing websockets are sent as
// true, missing domains as an empty list and missing hsts as 0, while a missing HTTPS redirect is
// omitted from the body. A null setting behaves like an absent one.
TEST_F(Endpoints, ProxyBodyFollowsTheStackRecord) {
  struct Case {
    std::string name;
    std::string stack;
    std::string wantBody;
  };
  const Case cases[] = {
      {"bare stack", R"({"id": 42})", R"({"domains":[],"websockets":true,"hsts":0,"redirect_to_first":false})"},
      {"explicit values", R"({"id": 42, "domains": ["x.example.com"], "websockets": false, "hsts": 600,
                              "redirect_to_first": true, "http_to_https_redirect": true})",
       R"({"domains":["x.example.com"],"websockets":false,"hsts":600,"redirect_to_first":true,"http_to_https_redirect":true})"},
      {"null settings", R"({"id": 42, "domains": null, "websockets": null, "http_to_https_redirect": null})",
       R"({"domains":[],"websockets":true,"hsts":0,"redirect_to_first":false})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    // The stack id in the target comes from the record itself, which is why even the bare stack
    // carries id 42.
    UpdateStackProxy(client, 7, json::decodeAs<Stack>(c.stack));
    EXPECT_EQ(fake.lastRequest().body, c.wantBody) << c.name;
  }
}

// An unset redirect reads as on, although the proxy body leaves it out. Only an explicit false
// turns it off.
TEST(StackHTTPSRedirectTest, AbsentMeansOn) {
  struct Case {
    std::optional<bool> value;
    bool want;
  };
  for (const Case& c : {Case{std::nullopt, true}, Case{true, true}, Case{false, false}}) {
    Stack s;
    s.HTTPToHTTPSRedirect = c.value;
    EXPECT_EQ(StackHTTPSRedirect(s), c.want);
  }
}

}  // namespace
}  // namespace dz::api
