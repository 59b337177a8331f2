#include "support/fake_platform.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "base/json_decode.hpp"
#include "base/process.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

int64_t toInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

int64_t idOf(const json::Value& record) {
  const json::Value* id = record.find("id");
  return id ? json::looseInteger(*id) : 0;
}

json::Value parseBody(const FakeRequest& r) {
  try {
    return r.req.json();
  } catch (const std::exception&) {
    return json::Value();
  }
}

std::string stringField(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->isString() ? f->asString() : std::string();
}

FakeResponse notFound() { return FakeResponse::error(404, "not found"); }

}  // namespace

// ---- RecordedRequest / FakeRequest / FakeResponse ----

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) return v;
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::query(std::string_view key) const {
  if (!hasQuery) return std::nullopt;
  std::string_view q = rawQuery;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    size_t eq = pair.find('=');
    if (formDecode(pair.substr(0, eq)) == key)
      return eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

json::Value RecordedRequest::json() const { return json::parse(body); }

const std::string& FakeRequest::param(const std::string& name) const {
  auto it = params_.find(name);
  if (it == params_.end()) throw std::logic_error("route has no parameter " + name);
  return it->second;
}

int64_t FakeRequest::id(const std::string& name) const { return toInt(param(name)); }

FakeResponse FakeResponse::json(const json::Value& v, int status) {
  FakeResponse r;
  r.status = status;
  r.body = json::write(v);
  return r;
}

FakeResponse FakeResponse::text(int status, std::string body, std::string contentType) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}

FakeResponse FakeResponse::empty(int status) {
  FakeResponse r;
  r.status = status;
  r.contentType.clear();
  return r;
}

FakeResponse FakeResponse::error(int status, std::string_view message) {
  return json(json::Object{{"error", std::string(message)}}, status);
}

// ---- FakeState ----

void FakeState::addCompany(int64_t id, const std::string& name, const std::string& email) {
  companies.push_back(json::Object{{"id", id}, {"name", name}, {"email", email}});
}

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

// ---- matching ----

bool matchPattern(std::string_view pattern, std::string_view path, std::map<std::string, std::string>* params) {
  auto want = segments(pattern);
  auto got = segments(path);
  if (want.size() != got.size()) return false;
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < want.size(); ++i) {
    std::string_view w = want[i];
    if (w.size() >= 2 && w.front() == '{' && w.back() == '}') {
      if (got[i].empty()) return false;
      found.emplace(std::string(w.substr(1, w.size() - 2)), std::string(got[i]));
    } else if (w != got[i]) {
      return false;
    }
  }
  if (params) *params = std::move(found);
  return true;
}

// ---- server ----

class SinkStream final : public FakeStream {
 public:
  SinkStream(FakePlatform& fake, httplib::DataSink& sink) : fake_(fake), sink_(sink) {}
  bool write(std::string_view chunk) override {
    {
      std::lock_guard lock(fake_.mu_);
      if (fake_.stopping_) return false;
    }
    return sink_.write(chunk.data(), chunk.size());
  }
  bool wait(std::chrono::milliseconds d) override { return fake_.pause(d); }

 private:
  FakePlatform& fake_;
  httplib::DataSink& sink_;
};

FakePlatform::FakePlatform() : FakePlatform(Options{}) {}

FakePlatform::FakePlatform(Options options) : options_(options) {
  if (options_.https) {
    certDir_ = std::make_unique<TempDir>();
    auto cert = (*certDir_ / "cert.pem").string();
    auto key = (*certDir_ / "key.pem").string();
    ProcessSpec spec;
    spec.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1"};
    spec.env = Environment::fromProcess();
    spec.captureStdout = true;
    spec.captureStderr = true;
    auto r = runProcess(spec);
    if (r.exitCode != 0) throw std::runtime_error("openssl req failed: " + r.err);
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("fake platform: server setup failed");
  // Headers and body go out as separate writes; without this each answer
  // waits for the client's delayed ACK.
  server_->set_tcp_nodelay(true);

  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);

  installPlatformRoutes();
  installPagesRoutes(*this);
  installDomainsRoutes(*this);

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake platform: cannot bind a port");
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listenEnded_ = true;
  });
  // stop() before the accept loop runs would be lost and leave it running.
  while (!server_->is_running() && !listenEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakePlatform::~FakePlatform() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakePlatform::baseURL() const {
  return std::string(options_.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

bool FakePlatform::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !stopCv_.wait_for(lock, d, [this] { return stopping_; });
}

void FakePlatform::route(const std::string& method, const std::string& pattern, Handler handler) {
  std::lock_guard lock(mu_);
  for (auto& r : routes_) {
    if (r.method == method && r.pattern == pattern) {
      r.handler = std::move(handler);
      return;
    }
  }
  routes_.push_back(Route{method, pattern, std::move(handler)});
}

void FakePlatform::inject(const std::string& method, const std::string& pattern, Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(PendingFault{method, pattern, std::move(fault)});
}

void FakePlatform::fail(const std::string& method, const std::string& pattern, int status, std::string body,
                        int times) {
  Fault f;
  f.status = status;
  f.body = std::move(body);
  f.times = times;
  inject(method, pattern, std::move(f));
}

void FakePlatform::delay(const std::string& method, const std::string& pattern, std::chrono::milliseconds d,
                         int times) {
  Fault f;
  f.delay = d;
  f.times = times;
  inject(method, pattern, std::move(f));
}

std::vector<RecordedRequest> FakePlatform::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakePlatform::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

RecordedRequest FakePlatform::lastRequest() const {
  std::lock_guard lock(mu_);
  if (requests_.empty()) {
    ADD_FAILURE() << "the fake platform received no request";
    return {};
  }
  return requests_.back();
}

void FakePlatform::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void FakePlatform::dispatch(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  size_t qmark = rec.target.find('?');
  rec.path = rec.target.substr(0, qmark);
  if (qmark != std::string::npos) {
    rec.hasQuery = true;
    rec.rawQuery = rec.target.substr(qmark + 1);
  }
  for (const auto& [k, v] : req.headers) {
    rec.headers.emplace_back(k, v);
  }
  rec.body = req.body;
  rec.remotePort = req.remote_port;

  std::optional<Fault> fault;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(rec);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (it->method != rec.method || !matchPattern(it->pattern, rec.path, nullptr)) continue;
      fault = it->fault;
      if (it->fault.times > 0 && --it->fault.times == 0) faults_.erase(it);
      break;
    }
  }

  auto send = [&](const FakeResponse& r) {
    res.status = r.status;
    if (r.stream) {
      auto fn = r.stream;
      res.set_chunked_content_provider(r.contentType, [this, fn](size_t, httplib::DataSink& sink) {
        SinkStream s(*this, sink);
        fn(s);
        sink.done();
        return true;
      });
    } else if (!r.contentType.empty() || !r.body.empty()) {
      res.set_content(r.body, r.contentType.empty() ? "text/plain" : r.contentType.c_str());
    }
  };

  if (fault) {
    if (fault->delay.count() > 0 && !pause(fault->delay)) {
      send(FakeResponse::text(503, "shutting down"));
      return;
    }
    if (fault->status != 0) {
      send(FakeResponse::text(fault->status, fault->body, fault->contentType));
      return;
    }
  }

  FakeResponse answer = FakeResponse::text(404, "404 page not found");
  {
    std::lock_guard lock(mu_);
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      std::map<std::string, std::string> params;
      if (it->method != rec.method || !matchPattern(it->pattern, rec.path, &params)) continue;
      answer = it->handler(FakeRequest(rec, std::move(params)), state_);
      break;
    }
  }
  send(answer);
}

// ---- the platform's routes ----

void FakePlatform::installPlatformRoutes() {
  using R = const FakeRequest&;
  using S = FakeState&;

  // Account.
  route("POST", "/api-n/auth/cli/exchange", [](R r, S s) {
    json::Value body = parseBody(r);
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
      json::Fields(parseBody(r), "keys")("keys", keys);
    } catch (const json::DecodeError& e) {
      return FakeResponse::error(400, e.what());
    }
    s.appSSHKeys[{r.id("company"), r.id("app")}] = keys;
    return FakeResponse::empty();
  });

  // Stacks.
  route("GET", "/api-n/{company}/stacks-profiles",
        [](R r, S s) { return FakeResponse::json(s.profiles[r.id("company")]); });
  route("GET", "/api-n/{company}/stacks", [](R r, S s) { return FakeResponse::json(s.stacks[r.id("company")]); });
  route("POST", "/api-n/{company}/stacks", [](R r, S s) {
    json::Value body = parseBody(r);
    std::string name = stringField(body, "name");
    if (name.empty()) return FakeResponse::error(422, "name is required");
    for (const auto& st : s.stacks[r.id("company")])
      if (stringField(st, "name") == name) return FakeResponse::error(422, "name already taken");
    const json::Value* profile = body.find("profile_id");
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
    if (std::find(known.begin(), known.end(), action) == known.end())
      return FakeResponse::error(400, "unknown action");
    s.stackData[r.id("stack")].actions.push_back(action);
    json::Value answer = s.actionResponse;
    if (auto* m = answer.isObject() ? answer.asObject().find("message") : nullptr; m && m->isString() &&
                                                                                     m->asString().empty())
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
    res.stream = [lines = d.logLines, stayOpen = d.logsStayOpen](FakeStream& out) {
      for (const auto& l : lines)
        if (!out.write(l + "\n")) return;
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
    if (!domains || !domains->isArray()) domains = &st->set("domains", json::Array{});
    domains->asArray().push_back(domain);
    const json::Value* dns = body.find("create_dns");
    bool created = dns && dns->isBool() && dns->asBool();
    return FakeResponse::json(json::Object{{"domain", domain}, {"created_records", created}});
  });
  route("PUT", "/api-n/{company}/stacks/{stack}/proxy", [](R r, S s) {
    auto* st = s.findStack(r.id("company"), r.id("stack"));
    if (!st) return notFound();
    json::Value body = parseBody(r);
    if (!body.isObject()) return FakeResponse::error(400, "expected a JSON object");
    for (const char* key : {"domains", "websockets", "hsts", "redirect_to_first", "http_to_https_redirect"})
      if (const json::Value* v = body.find(key)) st->set(key, *v);
    return FakeResponse::empty();
  });
}

}  // namespace dz::testing
