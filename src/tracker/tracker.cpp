#include "tracker/tracker.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "api/account.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"
#include "http/plain.hpp"

namespace dz::tracker {

namespace {

constexpr const char* kDefaultAppToken = DZ_VIREO_APP_TOKEN;
constexpr size_t kDebugBodyBytes = 512;

struct Identity {
  std::string id;
  std::string name;
};

struct Payload {
  std::string appToken;
  std::string visitorID;
  std::string sessionID;
  std::string type;
  std::string url;
  std::string title;
  std::string eventName;
  json::Object props;
  std::optional<Identity> identity;
  std::optional<Identity> group;
};

std::string payloadJSON(const Payload& p) {
  json::Object o;
  o.set("app_token", p.appToken);
  if (!p.visitorID.empty()) o.set("visitor_id", p.visitorID);
  if (!p.sessionID.empty()) o.set("session_id", p.sessionID);
  o.set("source", "cli");
  o.set("type", p.type);
  if (!p.url.empty()) o.set("url", p.url);
  if (!p.title.empty()) o.set("title", p.title);
  if (!p.eventName.empty()) o.set("event_name", p.eventName);
  if (!p.props.empty()) o.set("event_props", p.props);
  if (p.identity) o.set("identity", json::Object{{"id", p.identity->id}, {"email", ""}, {"name", p.identity->name}});
  if (p.group) o.set("group", json::Object{{"id", p.group->id}, {"name", p.group->name}});
  return json::write(o);
}

std::string tf(bool b) { return b ? "true" : "false"; }

std::string joinKeys(const json::Object& props) { return join(propKeys(props), ","); }

// One tracking call: its own configuration copy, client and settings.
class Task {
 public:
  Task(Settings s, std::optional<config::Config> cfg, std::optional<api::Client> client)
      : s_(std::move(s)), cfg_(std::move(cfg)), client_(std::move(client)) {}

  void debug(const std::string& msg) {
    if (s_.debug && s_.env.get("DEBUG_VIREO") == "1") s_.debug->line("[vireo] " + msg + "\n");
  }

  void runCommand(const std::string& path) {
    debug(fmt::format("track command requested command={} cfg={} api_client={}", quote(path), tf(cfg_.has_value()),
                      tf(client_.has_value())));
    if (!cfg_) {
      debug(fmt::format("track command skipped command={} reason=missing_config", quote(path)));
      return;
    }
    begin();
    debug(fmt::format("track command context command={} member_id={} visitor_id={} session_id={} endpoint={}",
                      quote(path), cfg_->MemberID, shortID(visitor_), shortID(session_), endpoint_));
    identify("track command");
    groupSingleCached("track command");
    debug(fmt::format("track command send command={} url={}", quote(path), quote(commandURL(path))));
    Payload p = base("cli");
    p.url = commandURL(path);
    p.title = path;
    send(p);
  }

  void runEvent(int64_t companyID, const std::string& name, const json::Object& props) {
    const std::string keys = joinKeys(props);
    debug(fmt::format("track event requested event={} company_id={} props_keys={} cfg={} api_client={}", quote(name),
                      companyID, keys, tf(cfg_.has_value()), tf(client_.has_value())));
    if (!cfg_) {
      debug(fmt::format("track event skipped event={} reason=missing_config", quote(name)));
      return;
    }
    begin();
    debug(fmt::format("track event context event={} member_id={} visitor_id={} session_id={} endpoint={}", quote(name),
                      cfg_->MemberID, shortID(visitor_), shortID(session_), endpoint_));
    identify("track event");
    if (companyID != 0) {
      std::string companyName;
      for (const auto& c : cfg_->Companies)
        if (c.ID == companyID) {
          companyName = c.Name;
          break;
        }
      debug(fmt::format("track event group company_id={} name_present={} source=explicit", companyID,
                        tf(!companyName.empty())));
      Payload p = base("group");
      p.group = Identity{std::to_string(companyID), companyName};
      send(p);
    } else {
      groupSingleCached("track event");
    }
    debug(fmt::format("track event send event={} props_keys={}", quote(name), keys));
    Payload p = base("event");
    p.eventName = name;
    p.props = props;
    send(p);
  }

 private:
  Settings s_;
  std::optional<config::Config> cfg_;
  std::optional<api::Client> client_;
  std::chrono::steady_clock::time_point deadline_;
  std::string visitor_;
  std::string session_;
  std::string endpoint_;
  std::string appToken_;

  void begin() {
    // The deadline bounds the sends; the member look-up does not watch it.
    deadline_ = s_.clock->monotonic() + s_.deadline;
    resolveMemberInfo();
    visitor_ = ensureVisitorID();
    const std::string token = s_.env.get("VIREO_TOKEN");
    appToken_ = !token.empty() ? token : !s_.defaultAppToken.empty() ? s_.defaultAppToken : kDefaultAppToken;
    const std::string url = s_.env.get("VIREO_URL");
    endpoint_ = !url.empty() ? url : s_.defaultEndpoint;
    session_ = newUUID();
  }

  Payload base(const std::string& type) const {
    Payload p;
    p.appToken = appToken_;
    p.visitorID = visitor_;
    p.sessionID = session_;
    p.type = type;
    return p;
  }

  void identify(const std::string& prefix) {
    if (cfg_->MemberID == 0) {
      debug(prefix + " identify skipped reason=missing_member_id");
      return;
    }
    debug(
        fmt::format("{} identify member_id={} name_present={}", prefix, cfg_->MemberID, tf(!cfg_->MemberName.empty())));
    Payload p = base("identify");
    p.identity = Identity{std::to_string(cfg_->MemberID), cfg_->MemberName};
    send(p);
  }

  void groupSingleCached(const std::string& prefix) {
    if (cfg_->Companies.size() != 1 || cfg_->Companies[0].ID == 0) {
      debug(fmt::format("{} group skipped cached_company_count={}", prefix, cfg_->Companies.size()));
      return;
    }
    const auto& c = cfg_->Companies[0];
    debug(fmt::format("{} group company_id={} name_present={} source=single_cached_company", prefix, c.ID,
                      tf(!c.Name.empty())));
    Payload p = base("group");
    p.group = Identity{std::to_string(c.ID), c.Name};
    send(p);
  }

  void resolveMemberInfo() {
    if (cfg_->MemberID != 0) {
      debug(fmt::format("member info skipped reason=cached member_id={}", cfg_->MemberID));
      return;
    }
    if (!client_) {
      debug("member info skipped reason=missing_api_client");
      return;
    }
    api::MemberInfo me;
    try {
      me = api::GetMe(*client_);
    } catch (...) {
      debug(fmt::format("member info lookup failed: {}", errorMessage(std::current_exception())));
      return;
    }
    const int64_t id = me.ID;
    const std::string name = trimSpace(me.FirstName + " " + me.LastName);
    cfg_->MemberID = id;
    cfg_->MemberName = name;
    try {
      // Applied to a fresh read under the configuration lock, so a save
      // the command makes meanwhile keeps its changes and these.
      config::Update(s_.env, [&](config::Config& fresh) {
        fresh.MemberID = id;
        fresh.MemberName = name;
      });
      debug(fmt::format("member info lookup succeeded member_id={} name_present={}", id, tf(!name.empty())));
    } catch (...) {
      debug(fmt::format("member info cache save failed member_id={}: {}", id, errorMessage(std::current_exception())));
    }
  }

  std::string ensureVisitorID() {
    if (!cfg_->VireoVisitorID.empty()) {
      debug("visitor id reused visitor_id=" + shortID(cfg_->VireoVisitorID));
      return cfg_->VireoVisitorID;
    }
    std::string id = newUUID();
    try {
      config::Update(s_.env, [&](config::Config& fresh) {
        // Another run may have stored one meanwhile: keep that one.
        if (fresh.VireoVisitorID.empty()) fresh.VireoVisitorID = id;
        id = fresh.VireoVisitorID;
      });
      debug("visitor id created visitor_id=" + shortID(id));
    } catch (...) {
      debug(
          fmt::format("visitor id save failed visitor_id={}: {}", shortID(id), errorMessage(std::current_exception())));
    }
    cfg_->VireoVisitorID = id;
    return id;
  }

  void send(const Payload& p) {
    const std::string keys = joinKeys(p.props);
    debug(fmt::format("send start type={} event={} url={} source={} visitor_id={} session_id={} props_keys={}", p.type,
                      quote(p.eventName), quote(p.url), quote("cli"), shortID(p.visitorID), shortID(p.sessionID),
                      keys));
    std::string body;
    try {
      body = payloadJSON(p);
    } catch (...) {
      debug(fmt::format("send marshal failed type={} event={}: {}", p.type, quote(p.eventName),
                        errorMessage(std::current_exception())));
      return;
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - s_.clock->monotonic());
    if (remaining.count() <= 0) {
      debug(fmt::format("send failed type={} event={}: context deadline exceeded", p.type, quote(p.eventName)));
      return;
    }
    http::PlainRequest req;
    req.method = "POST";
    req.url = endpoint_;
    req.headers = {{"Content-Type", "application/json"}, {"User-Agent", "dorezuze/1.0"}};
    req.body = std::move(body);
    req.timeout = remaining;
    req.maxBody = kDebugBodyBytes + 1;
    http::PlainResponse resp;
    try {
      resp = http::plainRequest(req);
    } catch (...) {
      debug(fmt::format("send failed type={} event={}: {}", p.type, quote(p.eventName),
                        errorMessage(std::current_exception())));
      return;
    }
    if (resp.status < 400) {
      debug(fmt::format("send response type={} event={} status={}", p.type, quote(p.eventName), resp.status));
      return;
    }
    const bool truncated = resp.body.size() > kDebugBodyBytes;
    debug(fmt::format("send response type={} event={} status={} body={}", p.type, quote(p.eventName), resp.status,
                      quote(debugBody(resp.body, truncated))));
  }
};

template <class F>
std::shared_ptr<Done> startTask(F work) {
  auto done = std::make_shared<Done>();
  // Detached: the task owns its inputs; the entry point waits for it at
  // most two seconds and a process that ends abandons it.
  std::thread([done, work = std::move(work)]() mutable {
    try {
      work();
    } catch (...) {
      // Reporting never affects a command.
    }
    done->close();
  }).detach();
  return done;
}

}  // namespace

void DebugOutput::line(const std::string& text) {
  if (fd_ >= 0) {
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    return;
  }
  std::lock_guard lock(mu_);
  // Bounded: a debug run produces a few dozen lines.
  if (pending_.size() < (1 << 20)) pending_ += text;
}

void DebugOutput::flush() {
  std::string text;
  {
    std::lock_guard lock(mu_);
    text.swap(pending_);
  }
  if (stream_ && !text.empty()) *stream_ << text;
}

bool enabled(const Context& ctx) {
  if (!ctx.usageEvents) return false;
  const std::string dnt = ctx.env.get("DO_NOT_TRACK");
  return dnt.empty() || dnt == "0";
}

Settings settingsFor(const Context& ctx) {
  Settings s;
  s.env = ctx.env;
  s.defaultEndpoint = ctx.addresses.usageCollector;
  s.clock = ctx.clock;
  s.debug = std::make_shared<DebugOutput>(ctx.errFd, ctx.err);
  return s;
}

std::shared_ptr<Done> TrackCommand(Settings settings, std::optional<config::Config> cfg,
                                   std::optional<api::Client> client, std::string commandPath) {
  auto task = std::make_shared<Task>(std::move(settings), std::move(cfg), std::move(client));
  return startTask([task, path = std::move(commandPath)] { task->runCommand(path); });
}

std::shared_ptr<Done> TrackEvent(Settings settings, std::optional<config::Config> cfg,
                                 std::optional<api::Client> client, int64_t companyID, std::string eventName,
                                 json::Object props) {
  auto task = std::make_shared<Task>(std::move(settings), std::move(cfg), std::move(client));
  return startTask([task, companyID, name = std::move(eventName), props = std::move(props)] {
    task->runEvent(companyID, name, props);
  });
}

void TrackStackCreated(const Context& ctx, const config::Config& cfg, const api::Client& client, int64_t companyID) {
  if (!enabled(ctx)) return;
  Settings s = settingsFor(ctx);
  auto debug = s.debug;
  auto done = TrackEvent(std::move(s), cfg, client, companyID, "Visitor created a stack");
  // Bounded by the sends' deadline and the member look-up's time-out.
  done->waitClosed(*ctx.clock, std::chrono::minutes(2));
  debug->flush();
}

std::string commandURL(const std::string& commandPath) {
  std::vector<std::string> words;
  for (const auto& w : split(commandPath, ' '))
    if (!w.empty()) words.push_back(w);
  return "cli://" + join(words, "/");
}

std::vector<std::string> propKeys(const json::Object& props) {
  std::vector<std::string> keys;
  for (const auto& m : props) keys.push_back(m.key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string shortID(const std::string& id) {
  if (id.size() <= 12) return id;
  return id.substr(0, 8) + "..." + id.substr(id.size() - 4);
}

std::string newUUID() {
  if (sodium_init() < 0) throw Error("initialise random source");
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string debugBody(const std::string& body, bool truncated) {
  if (!truncated && body.size() <= kDebugBodyBytes) return body;
  return body.substr(0, kDebugBodyBytes) + "...";
}

}  // namespace dz::tracker
