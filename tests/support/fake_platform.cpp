/*
 * Answers the platform's account, app and stack endpoints from one in-memory FakeState. A request
 * passes from the HTTP server through the wrapper made by route(), which takes the state lock, to
 * a handler that looks up records, changes them and builds the response. Tests seed and inspect
 * that same state, so what a PUT or POST stores shows up in later GETs. Stack records hold what
 * the API lists, while stackData keeps uploads, keys, registries and logs by stack ID alone. Stack
 * handlers therefore check company and stack with findStack before touching stackData.
 */
#include "support/fake_platform.hpp"

#include <algorithm>

#include "base/json_decode.hpp"

namespace dz::testing {

namespace {

// A record without an "id" counts as ID 0, so a look-up for 0 would match it.
int64_t idOf(const json::Value& record) {
  const json::Value* id = record.find("id");
  return id ? json::looseInteger(*id) : 0;
}

// A body that fails to parse becomes a default value, so handlers need no try block of their own
// and meet it in their field checks.
json::Value parseBody(const FakeRequest& r) {
  try {
    return r.req.json();
  } catch (const std::exception&) {
    return json::Value();
  }
}

// Missing keys and values of another type both come back as an empty string, so one empty() test
// in a handler covers absent, mistyped and blank fields.
std::string stringField(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->isString() ? f->asString() : std::string();
}

FakeResponse notFound() { return FakeResponse::error(404, "not found"); }

}  // namespace

// ---- FakeState ----

void FakeState::addCompany(int64_t id, const std::string& name, const std::string& email) {
  companies.push_back(json::Object{{"id", id}, {"name", name}, {"email", email}});
}

// Creates the company's list on first use. Treat the returned reference as short-lived: whether it
// survives another add depends on how json::Array stores its elements.
json::Object& FakeState::addStack(int64_t companyID, json::Value record) {
  auto& list = stacks[companyID];
  list.push_back(std::move(record));
  return list.back().asObject();
}

json::Object& FakeState::addApp(int64_t companyID, json::Value record) {
  auto& list = apps[companyID];
  list.push_back(std::move(record));
  return list.back().asObject();
}

// Uses find instead of operator[] so that a look-up never creates an entry for an unknown company.
// A stack held by another company is not found, and with duplicate IDs the first record wins.
json::Object* FakeState::findStack(int64_t companyID, int64_t stackID) {
  auto it = stacks.find(companyID);
  if (it == stacks.end()) return nullptr;
  for (auto& s : it->second)
    if (s.isObject() && idOf(s) == stackID) return &s.asObject();
  return nullptr;
}

json::Object* FakeState::findApp(int64_t companyID, int64_t appID) {
  auto it = apps.find(companyID);
  if (it == apps.end()) return nullptr;
  for (auto& a : it->second)
    if (a.isObject() && idOf(a) == appID) return &a.asObject();
  return nullptr;
}

// ---- the fake ----

FakePlatform::FakePlatform() : FakePlatform(Options{}) {}

// Order matters here: later routes win over earlier ones that match the same request, so the pages
// and domains families take precedence over the platform's own routes.
FakePlatform::FakePlatform(Options options) : http_(options) {
  installPlatformRoutes();
  installPagesRoutes(*this);
  installDomainsRoutes(*this);
}

void FakePlatform::route(const std::string& method, const std::string& pattern, Handler handler) {
  http_.route(method, pattern, [this, handler = std::move(handler)](const FakeRequest& r) {
    // The lock covers the whole handler. The mutex is not recursive, so a handler must work on the
    // state it is given and never call withState().
    std::lock_guard lock(mu_);
    return handler(r, state_);
  });
}

// ---- the platform's routes ----

void FakePlatform::installPlatformRoutes() {
  using R = const FakeRequest&;
  using S = FakeState&;

  // Account.
  route("POST", "/api-n/auth/cli/exchange", [](R r, S s) {
    json::Value body = parseBody(r);
    // The empty check keeps an unseeded fake from logging anyone in: a request without "code"
    // reads as an empty string and would otherwise equal the empty loginCode.
    if (s.loginCode.empty() || stringField(body, "code") != s.loginCode ||
        stringField(body, "code_verifier") != s.loginVerifier)
      return FakeResponse::error(401, "invalid or expired login code");
    return FakeResponse::json(s.loginToken);
  });
  route("GET", "/api-n/me/api-tokens", [](R, S s) { return FakeResponse::json(s.apiTokens); });
  route("DELETE", "/api-n/me/api-tokens/{token}", [](R r, S s) {
    auto it = std::find_if(s.apiTokens.begin(), s.apiTokens.end(),
                           [&](const json::Value& t) { return idOf(t) == r.id("token"); });
    if (it == s.apiTokens.end()) return notFound();
    s.apiTokens.erase(it);
    return FakeResponse::empty();
  });
  route("GET", "/api-n/me", [](R, S s) { return FakeResponse::json(s.me); });
  route("GET", "/api-n/companies", [](R, S s) { return FakeResponse::json(s.companies); });

  // Apps.
  route("GET", "/api-n/{company}/apps", [](R r, S s) { return FakeResponse::json(s.apps[r.id("company")]); });
  route("GET", "/api-n/{company}/apps/{app}", [](R r, S s) {
    auto* app = s.findApp(r.id("company"), r.id("app"));
    return app ? FakeResponse::json(*app) : notFound();
  });
  route("GET", "/api-n/{company}/apps/{app}/active-tech", [](R r, S s) {
    // Only the seeded map decides: an app record without an entry here still gets 404.
    auto it = s.appActiveTech.find({r.id("company"), r.id("app")});
    return it == s.appActiveTech.end() ? notFound() : FakeResponse::json(it->second);
  });
  route("GET", "/api-n/{company}/apps/{app}/ssh-keys", [](R r, S s) {
    if (!s.findApp(r.id("company"), r.id("app"))) return notFound();
    return FakeResponse::json(json::Value::strings(s.appSSHKeys[{r.id("company"), r.id("app")}]));
  });
  route("PUT", "/api-n/{company}/apps/{app}/ssh-keys", [](R r, S s) {
    if (!s.findApp(r.id("company"), r.id("app"))) return notFound();
    std::vector<std::string> keys;
    try {
      // Decodes into a local list first, so a body that fails leaves the stored keys as they were
      // and the decoder's message goes out with the 400.
      json::Fields(parseBody(r), "keys")("keys", keys);
    } catch (const json::DecodeError& e) {
      return FakeResponse::error(400, e.what());
    }
    // Replaces the whole list; keys left out of the request are gone.
    s.appSSHKeys[{r.id("company"), r.id("app")}] = keys;
    return FakeResponse::empty();
  });

  // Stacks.
  route("GET", "/api-n/{company}/stacks-profiles",
        [](R r, S s) { return FakeResponse::json(s.profiles[r.id("company")]); });
  // An unknown company gets an empty list, not a 404, because operator[] creates its entry.
  route("GET", "/api-n/{company}/stacks", [](R r, S s) { return FakeResponse::json(s.stacks[r.id("company")]); });
  route("POST", "/api-n/{company}/stacks", [](R r, S s) {
    json::Value body = parseBody(r);
    std::string name = stringField(body, "name");
    if (name.empty()) return FakeResponse::error(422, "name is required");
    // Names must be unique within one company only; two companies may use the same name.
    for (const auto& st : s.stacks[r.id("company")])
      if (stringField(st, "name") == name) return FakeResponse::error(422, "name already taken");
    const json::Value* profile = body.find("profile_id");
    // IDs come from one counter shared by all companies, so the first created stack gets 1000 and
    // the next ID is 1001. Seeded stacks should stay clear of that range, since findStack returns
    // the first match.
    json::Value record = json::Object{
        {"sleepy", false},
        {"id", s.nextID++},
        {"name", name},
        {"profile_id", profile ? *profile : json::Value(0)},
        {"services", json::Array{}},
        {"domains", json::Array{}},
        {"status", "provisioning"},
        {"pull_token", ""},
    };
    return FakeResponse::json(s.addStack(r.id("company"), std::move(record)), 201);
  });
  route("GET", "/api-n/{company}/stacks/{stack}", [](R r, S s) {
    auto* st = s.findStack(r.id("company"), r.id("stack"));
    return st ? FakeResponse::json(*st) : notFound();
  });
  route("PUT", "/api-n/{company}/stacks/{stack}/config", [](R r, S s) {
    auto* st = s.findStack(r.id("company"), r.id("stack"));
    if (!st) return notFound();
    json::Value body = parseBody(r);
    const json::Value* profile = body.find("profile_id");
    if (!profile || !profile->isNumber()) return FakeResponse::error(400, "profile_id is required");
    st->set("profile_id", *profile);
    return FakeResponse::empty();
  });
  route("PUT", "/api-n/{company}/stacks/{stack}/compose", [](R r, S s) {
    if (!s.findStack(r.id("company"), r.id("stack"))) return notFound();
    auto& d = s.stackData[r.id("stack")];
    d.compose = r.req.body;
    auto up = r.req.query("call_up");
    // Keeps three cases apart: no call_up gives nullopt, "true" gives true, and any other text,
    // such as "1", gives false.
    d.composeUp = up ? std::optional<bool>(*up == "true") : std::nullopt;
    return FakeResponse::empty();
  });
  route("PUT", "/api-n/{company}/stacks/{stack}/env", [](R r, S s) {
    if (!s.findStack(r.id("company"), r.id("stack"))) return notFound();
    s.stackData[r.id("stack")].env = r.req.body;
    return FakeResponse::empty();
  });
  route("PUT", "/api-n/{company}/stacks-actions/{stack}/{action}", [](R r, S s) {
    if (!s.findStack(r.id("company"), r.id("stack"))) return notFound();
    const std::string& action = r.param("action");
    static const std::vector<std::string> known = {"start", "stop", "restart", "up", "down"};
    // Rejected before the push below, so the recorded actions hold known words only.
    if (std::find(known.begin(), known.end(), action) == known.end()) return FakeResponse::error(400, "unknown action");
    s.stackData[r.id("stack")].actions.push_back(action);
    // Works on a copy, so the message filled in below does not reach the seed. Otherwise a "stop"
    // after a "start" would still answer "stack start finished". A seeded message that is not
    // empty is sent unchanged.
    json::Value answer = s.actionResponse;
    if (auto* m = answer.isObject() ? answer.asObject().find("message") : nullptr;
        m && m->isString() && m->asString().empty())
      *m = "stack " + action + " finished";
    return FakeResponse::json(answer);
  });
  route("GET", "/api-n/{company}/stacks/{stack}/ssh-keys", [](R r, S s) {
    if (!s.findStack(r.id("company"), r.id("stack"))) return notFound();
    return FakeResponse::json(json::Value::strings(s.stackData[r.id("stack")].sshKeys));
  });
  route("POST", "/api-n/{company}/stacks/{stack}/ssh-keys", [](R r, S s) {
    if (!s.findStack(r.id("company"), r.id("stack"))) return notFound();
    std::string key = stringField(parseBody(r), "key");
    if (key.empty()) return FakeResponse::error(400, "key is required");
    s.stackData[r.id("stack")].sshKeys.push_back(key);
    return FakeResponse::empty(201);
  });
  route("GET", "/api-n/{company}/stacks/{stack}/registries", [](R r, S s) {
    if (!s.findStack(r.id("company"), r.id("stack"))) return notFound();
    std::vector<std::string> hosts;
    // Lists the registry names only; the posted user names and passwords stay in the state.
    for (const auto& reg : s.stackData[r.id("stack")].registries) hosts.push_back(stringField(reg, "registry"));
    return FakeResponse::json(json::Value::strings(hosts));
  });
  route("POST", "/api-n/{company}/stacks/{stack}/registries", [](R r, S s) {
    if (!s.findStack(r.id("company"), r.id("stack"))) return notFound();
    json::Value body = parseBody(r);
    if (stringField(body, "registry").empty()) return FakeResponse::error(400, "registry is required");
    s.stackData[r.id("stack")].registries.push_back(body);
    return FakeResponse::empty(201);
  });
  route("DELETE", "/api-n/{company}/stacks/{stack}/registries/{registry}", [](R r, S s) {
    if (!s.findStack(r.id("company"), r.id("stack"))) return notFound();
    auto& regs = s.stackData[r.id("stack")].registries;
    // Posting the same registry twice stores two entries, and this removes the first of them.
    auto it = std::find_if(regs.begin(), regs.end(),
                           [&](const json::Value& v) { return stringField(v, "registry") == r.param("registry"); });
    if (it == regs.end()) return notFound();
    regs.erase(it);
    return FakeResponse::empty();
  });
  route("GET", "/api-n/{company}/stacks/{stack}/logs/stream", [](R r, S s) {
    if (!s.findStack(r.id("company"), r.id("stack"))) return notFound();
    const auto& d = s.stackData[r.id("stack")];
    FakeResponse res;
    res.contentType = "application/x-ndjson";
    // The callback runs after the handler has returned and released the lock, so it captures
    // copies of the lines and the flag instead of a reference into the state. Lines seeded later
    // do not reach an open stream.
    res.stream = [lines = d.logLines, stayOpen = d.logsStayOpen](FakeStream& out) {
      for (const auto& l : lines)
        if (!out.write(l + "\n")) return;
      // Sends nothing more and holds the stream open until wait() returns false.
      if (stayOpen)
        while (out.wait(std::chrono::milliseconds(100))) {
        }
    };
    return res;
  });
  route("POST", "/api-n/{company}/stacks/{stack}/maintenance", [](R r, S s) {
    if (!s.findStack(r.id("company"), r.id("stack"))) return notFound();
    const json::Value body = parseBody(r);
    const json::Value* enabled = body.find("enabled");
    if (!enabled || !enabled->isBool()) return FakeResponse::error(400, "enabled is required");
    auto& d = s.stackData[r.id("stack")];
    // A seeded maintenanceAnswer beats the request: with it set to false, asking for true stores
    // false and answers {"enabled": false} without "until".
    d.maintenance = d.maintenanceAnswer.value_or(enabled->asBool());
    json::Object answer{{"enabled", d.maintenance}};
    if (d.maintenance) answer.set("until", "2030-01-01T00:15:00Z");
    return FakeResponse::json(answer);
  });

  // Stack domains and proxy.
  route("POST", "/api-n/{company}/stacks/{stack}/proxy/domain-check", [](R r, S s) {
    if (!s.findStack(r.id("company"), r.id("stack"))) return notFound();
    std::string domain = stringField(parseBody(r), "domain");
    if (domain.empty()) return FakeResponse::error(400, "domain is required");
    // A seeded answer is returned as it stands; other domains are reported as external with no
    // zone.
    auto it = s.domainChecks.find(domain);
    if (it != s.domainChecks.end()) return FakeResponse::json(it->second);
    return FakeResponse::json(json::Object{{"domain", domain}, {"scope", "external"}, {"zone_domain", ""}});
  });
  route("POST", "/api-n/{company}/stacks/{stack}/proxy/domain-assign", [](R r, S s) {
    auto* st = s.findStack(r.id("company"), r.id("stack"));
    if (!st) return notFound();
    json::Value body = parseBody(r);
    std::string domain = stringField(body, "domain");
    if (domain.empty()) return FakeResponse::error(400, "domain is required");
    json::Value* domains = st->find("domains");
    // A missing or non-array "domains" is replaced by an empty array inside the record, so the
    // push below changes the stored stack and not a temporary.
    if (!domains || !domains->isArray()) domains = &st->set("domains", json::Array{});
    domains->asArray().push_back(domain);
    const json::Value* dns = body.find("create_dns");
    // Only a JSON true counts; a missing flag or the string "true" reports false.
    bool created = dns && dns->isBool() && dns->asBool();
    return FakeResponse::json(json::Object{{"domain", domain}, {"created_records", created}});
  });
  route("PUT", "/api-n/{company}/stacks/{stack}/proxy", [](R r, S s) {
    auto* st = s.findStack(r.id("company"), r.id("stack"));
    if (!st) return notFound();
    json::Value body = parseBody(r);
    if (!body.isObject()) return FakeResponse::error(400, "expected a JSON object");
    // A partial update: listed keys present in the body overwrite the record, absent ones keep
    // their value, and other keys are ignored.
    for (const char* key : {"domains", "websockets", "hsts", "redirect_to_first", "http_to_https_redirect"})
      if (const json::Value* v = body.find(key)) st->set(key, *v);
    return FakeResponse::empty();
  });
}

}  // namespace dz::testing
