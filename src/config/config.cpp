#include "config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.hpp"
#include "base/build_info.hpp"
#include "base/error.hpp"
#include "base/file_lock.hpp"
#include "base/json.hpp"
#include "base/json_decode.hpp"
#include "base/json_file.hpp"
#include "base/strings.hpp"

namespace fs = std::filesystem;

// Host keys and forge tokens by name; a null value counts as empty. In
// dz::json so that json::Fields finds it beside the built-in decoders.
namespace dz::json {
static void fromJSON(const Value& v, std::map<std::string, std::string>& out) {
  if (v.isNull()) return;
  if (!v.isObject()) throw DecodeError("", "", std::string("expected an object, got ") + typeName(v.type()));
  for (const auto& [key, item] : v.asObject()) {
    try {
      fromJSON(item, out[key]);
    } catch (const DecodeError& e) {
      throw e.within(key, "");
    }
  }
}

// Times as RFC 3339 text; null leaves the zero time.
static void fromJSON(const json::Value& v, Timestamp& out) {
  if (v.isNull()) return;
  if (!v.isString())
    throw json::DecodeError("", "", std::string("expected a time string, got ") + json::typeName(v.type()));
  try {
    out = Timestamp::Parse(v.asString());
  } catch (const Error& e) {
    throw json::DecodeError("", "", e.what());
  }
}
}  // namespace dz::json

namespace dz::config {

bool Config::CompanyCacheValid(const Timestamp& now) const {
  return !Companies.empty() && CompaniesCachedAt.YoungerThan(kCompanyCacheTTL, now);
}

void Config::ClearCompanyCache() {
  Companies.clear();
  CompaniesCachedAt = Timestamp();
}

fs::path UserConfigDir(const Environment& env) {
#if defined(_WIN32)
  const std::string dir = env.get("APPDATA");
  if (dir.empty()) throw Error("user config directory: APPDATA is not set");
  return dir;
#elif defined(__APPLE__)
  const std::string home = env.get("HOME");
  if (home.empty()) throw Error("user config directory: HOME is not set");
  return fs::path(home) / "Library" / "Application Support";
#else
  // A relative XDG_CONFIG_HOME is invalid and ignored, as XDG asks.
  const std::string xdg = env.get("XDG_CONFIG_HOME");
  if (!xdg.empty() && fs::path(xdg).is_absolute()) return xdg;
  const std::string home = env.get("HOME");
  if (home.empty()) throw Error("user config directory: neither XDG_CONFIG_HOME nor HOME is set");
  return fs::path(home) / ".config";
#endif
}

fs::path Path(const Environment& env) {
  const std::string explicitPath = env.get("TALVO_CONFIG");
  if (!explicitPath.empty()) return explicitPath;
  return UserConfigDir(env) / "talvo" / "config.json";
}

fs::path SSHKeyPath(const Environment& env) { return UserConfigDir(env) / "talvo" / "ssh" / "id_ed25519"; }

// ---- decoding: missing keys and nulls leave a field empty, unknown keys
// are ignored, a value of the wrong type is an error naming its key.
// Messages quote no strings but times: the others could be secrets. The
// record decoders are outside the unnamed namespace so that json::Fields
// finds them by ADL.

static void fromJSON(const json::Value& v, Company& c) {
  json::Fields(v, "Company")("id", c.ID)("name", c.Name)("email", c.Email);
}

static void fromJSON(const json::Value& v, SSHConfig& s) {
  json::Fields(v, "SSHConfig")("private_key_openssh", s.PrivateKeyOpenSSH)("public_key", s.PublicKey)("known_host_keys",
                                                                                                      s.KnownHostKeys);
}

static void fromJSON(const json::Value& v, Config& c) {
  json::Fields(v, "Config")("api_token", c.APIToken)("api_token_id", c.APITokenID)("base_url", c.BaseURL)(
      "github_token", c.GitHubToken)("forgejo_tokens", c.ForgejoTokens)("stack_registry_tokens", c.StackRegistryTokens)(
      "ssh", c.SSH)("companies_cache", c.Companies)("companies_cached_at", c.CompaniesCachedAt)(
      "member_id", c.MemberID)("member_name", c.MemberName)("vireo_visitor_id", c.VireoVisitorID);
}

Config Decode(std::string_view text) {
  const json::Value doc = json::parseFileObject(text);
  Config cfg;
  try {
    fromJSON(doc, cfg);
  } catch (const json::DecodeError& e) {
    throw Error(e.path().empty() ? e.problem() : e.path() + ": " + e.problem());
  }
  return cfg;
}

// ---- encoding: keys in the record's order, map keys sorted (std::map
// already iterates in byte order), two-space indentation, no final newline.

static json::Object stringMap(const std::map<std::string, std::string>& m) {
  json::Object out;
  for (const auto& [k, v] : m) out.set(k, v);
  return out;
}

std::string Encode(const Config& cfg) {
  json::Object doc;
  doc.set("api_token", cfg.APIToken);
  if (cfg.APITokenID != 0) doc.set("api_token_id", cfg.APITokenID);
  doc.set("base_url", cfg.BaseURL);
  if (!cfg.GitHubToken.empty()) doc.set("github_token", cfg.GitHubToken);
  if (!cfg.ForgejoTokens.empty()) doc.set("forgejo_tokens", stringMap(cfg.ForgejoTokens));
  if (!cfg.StackRegistryTokens.empty()) doc.set("stack_registry_tokens", stringMap(cfg.StackRegistryTokens));
  json::Object ssh;
  if (!cfg.SSH.PrivateKeyOpenSSH.empty()) ssh.set("private_key_openssh", cfg.SSH.PrivateKeyOpenSSH);
  if (!cfg.SSH.PublicKey.empty()) ssh.set("public_key", cfg.SSH.PublicKey);
  if (!cfg.SSH.KnownHostKeys.empty()) ssh.set("known_host_keys", stringMap(cfg.SSH.KnownHostKeys));
  doc.set("ssh", std::move(ssh));
  if (!cfg.Companies.empty()) {
    json::Array list;
    for (const auto& c : cfg.Companies)
      list.push_back(json::Object{{"id", c.ID}, {"name", c.Name}, {"email", c.Email}});
    doc.set("companies_cache", std::move(list));
  }
  doc.set("companies_cached_at", cfg.CompaniesCachedAt.Format());
  if (cfg.MemberID != 0) doc.set("member_id", cfg.MemberID);
  if (!cfg.MemberName.empty()) doc.set("member_name", cfg.MemberName);
  if (!cfg.VireoVisitorID.empty()) doc.set("vireo_visitor_id", cfg.VireoVisitorID);
  return json::pretty(doc);
}

namespace {

// Errors name the file, so that a user can find one that needs repair.
Config parse(const fs::path& path, std::string_view text) {
  return withContext("parse config: " + path.string(), [&] { return Decode(text); });
}

void makeDirs(const fs::path& dir) { MakePrivateDirs(dir); }

void write(const fs::path& path, const Config& cfg) {
  writeFileAtomic(path, Encode(cfg), {.mode = fs::perms(0600), .tempSuffix = ".tmp"});
}

}  // namespace

void MakePrivateDirs(const fs::path& dir) {
  fs::path cur;
  for (const auto& part : dir) {
    cur /= part;
    if (part == cur.root_path() || part.empty()) continue;
    struct stat st {};
    if (::stat(cur.c_str(), &st) == 0) continue;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("mkdir", cur, errno);
  }
}

Config Read(const Environment& env) {
  const fs::path path = Path(env);
  std::string text;
  if (!readFileIfExists(path, text))
    throw Error("not logged in (missing " + path.string() + "). Run 'dorezuze login' first");
  Config cfg = parse(path, text);
  if (cfg.BaseURL.empty()) cfg.BaseURL = build::kDefaultAPIBaseURL;
  return cfg;
}

Config Load(const Environment& env) {
  Config cfg = Read(env);
  if (cfg.APIToken.empty())
    throw Error("not logged in (empty API token in " + Path(env).string() + "). Run 'dorezuze login' first");
  return cfg;
}

void Save(const Environment& env, const Config& cfg) {
  const fs::path path = Path(env);
  makeDirs(path.parent_path());
  FileLock lock(path);
  write(path, cfg);
}

Config Update(const Environment& env, const std::function<void(Config&)>& mutate) {
  return Update(env, mutate, IfUnreadable::Fail);
}

Config Update(const Environment& env, const std::function<void(Config&)>& mutate, IfUnreadable ifUnreadable,
              std::string* replacedBecause) {
  const fs::path path = Path(env);
  makeDirs(path.parent_path());
  FileLock lock(path);
  std::string text;
  Config cfg;
  // Only a file that reads but does not parse is replaced; one that
  // cannot be read at all (a device, a FIFO, no permission) is left alone.
  if (readFileIfExists(path, text)) {
    try {
      cfg = parse(path, text);
    } catch (const Error& e) {
      if (ifUnreadable == IfUnreadable::Fail) throw;
      // Nothing of it can be carried over.
      cfg = Config();
      if (replacedBecause) *replacedBecause = e.what();
    }
  }
  // The change sees what Read() would give, but a default base URL that
  // nobody chose is not pinned into the file.
  const bool defaultedURL = cfg.BaseURL.empty();
  if (defaultedURL) cfg.BaseURL = build::kDefaultAPIBaseURL;
  mutate(cfg);
  Config stored = cfg;
  if (defaultedURL && stored.BaseURL == build::kDefaultAPIBaseURL) stored.BaseURL.clear();
  write(path, stored);
  return cfg;
}

}  // namespace dz::config
