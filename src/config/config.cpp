#include "config/config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "base/build_info.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"

namespace fs = std::filesystem;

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

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// ---- decoding: missing keys and nulls leave a field empty, unknown keys
// are ignored, a value of the wrong type is an error naming its key.

// Values are not quoted back (they may be secrets), except numbers in
// integer fields.
[[noreturn]] void wrongType(const std::string& key, const char* want, const json& got, bool showNumber = false) {
  std::string what = showNumber && got.is_number() ? got.dump() : std::string(got.type_name());
  throw Error((key.empty() ? "" : key + ": ") + "expected " + want + ", got " + what);
}

class Fields {
 public:
  Fields(const json& obj, std::string where) : obj_(obj), where_(std::move(where)) {
    if (!obj_.is_object()) wrongType(where_, "a JSON object", obj_);
  }

  void get(const char* key, std::string& out) const {
    if (const json* v = find(key)) {
      if (!v->is_string()) wrongType(name(key), "a string", *v);
      out = v->get<std::string>();
    }
  }

  void get(const char* key, std::int64_t& out) const {
    if (const json* v = find(key)) {
      if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        wrongType(name(key), "a 64-bit integer", *v, true);
      if (!v->is_number_integer()) wrongType(name(key), "an integer", *v, true);
      out = v->get<std::int64_t>();
    }
  }

  void get(const char* key, std::map<std::string, std::string>& out) const {
    if (const json* v = find(key)) {
      if (!v->is_object()) wrongType(name(key), "an object", *v);
      for (const auto& [k, item] : v->items()) {
        if (item.is_null()) {
          out[k];
          continue;
        }
        if (!item.is_string()) wrongType(name(key) + "." + k, "a string", item);
        out[k] = item.get<std::string>();
      }
    }
  }

  void get(const char* key, Timestamp& out) const {
    if (const json* v = find(key)) {
      if (!v->is_string()) wrongType(name(key), "a time string", *v);
      out = withContext(name(key), [&] { return Timestamp::Parse(v->get<std::string>()); });
    }
  }

  // The value under `key` unless absent or null.
  const json* find(const char* key) const {
    auto it = obj_.find(key);
    return it == obj_.end() || it->is_null() ? nullptr : &*it;
  }

  std::string name(const std::string& key) const { return where_.empty() ? key : where_ + "." + key; }

 private:
  const json& obj_;
  std::string where_;
};

// The parser's message without its "[json.exception...] " tag and without
// the echo of the text read, which could hold part of a token.
std::string syntaxMessage(const json::exception& e) {
  std::string msg = e.what();
  if (auto end = msg.find("] "); !msg.empty() && msg[0] == '[' && end != std::string::npos) msg.erase(0, end + 2);
  if (auto echo = msg.find("; last read:"); echo != std::string::npos) msg.erase(echo);
  return msg;
}

Config decode(std::string_view text) {
  json doc;
  try {
    // Invalid UTF-8 inside strings becomes U+FFFD instead of failing.
    doc = json::parse(toValidUTF8(text));
  } catch (const json::exception& e) {
    throw Error(syntaxMessage(e));
  }

  Config cfg;
  const Fields f(doc, "");
  f.get("api_token", cfg.APIToken);
  f.get("api_token_id", cfg.APITokenID);
  f.get("base_url", cfg.BaseURL);
  f.get("github_token", cfg.GitHubToken);
  f.get("forgejo_tokens", cfg.ForgejoTokens);
  if (const json* ssh = f.find("ssh")) {
    const Fields s(*ssh, "ssh");
    s.get("private_key_openssh", cfg.SSH.PrivateKeyOpenSSH);
    s.get("public_key", cfg.SSH.PublicKey);
    s.get("known_host_keys", cfg.SSH.KnownHostKeys);
  }
  if (const json* list = f.find("companies_cache")) {
    if (!list->is_array()) wrongType("companies_cache", "a list", *list);
    for (size_t i = 0; i < list->size(); ++i) {
      Company c;
      if (!(*list)[i].is_null()) {
        const Fields cf((*list)[i], "companies_cache." + std::to_string(i));
        cf.get("id", c.ID);
        cf.get("name", c.Name);
        cf.get("email", c.Email);
      }
      cfg.Companies.push_back(std::move(c));
    }
  }
  f.get("companies_cached_at", cfg.CompaniesCachedAt);
  f.get("member_id", cfg.MemberID);
  f.get("member_name", cfg.MemberName);
  f.get("vireo_visitor_id", cfg.VireoVisitorID);
  return cfg;
}

// ---- encoding: keys in the record's order, map keys sorted (std::map
// already iterates in byte order), two-space indentation, no final newline.

ojson stringMap(const std::map<std::string, std::string>& m) {
  ojson out = ojson::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

std::string encode(const Config& cfg) {
  ojson doc = ojson::object();
  doc["api_token"] = cfg.APIToken;
  if (cfg.APITokenID != 0) doc["api_token_id"] = cfg.APITokenID;
  doc["base_url"] = cfg.BaseURL;
  if (!cfg.GitHubToken.empty()) doc["github_token"] = cfg.GitHubToken;
  if (!cfg.ForgejoTokens.empty()) doc["forgejo_tokens"] = stringMap(cfg.ForgejoTokens);
  ojson ssh = ojson::object();
  if (!cfg.SSH.PrivateKeyOpenSSH.empty()) ssh["private_key_openssh"] = cfg.SSH.PrivateKeyOpenSSH;
  if (!cfg.SSH.PublicKey.empty()) ssh["public_key"] = cfg.SSH.PublicKey;
  if (!cfg.SSH.KnownHostKeys.empty()) ssh["known_host_keys"] = stringMap(cfg.SSH.KnownHostKeys);
  doc["ssh"] = std::move(ssh);
  if (!cfg.Companies.empty()) {
    ojson list = ojson::array();
    for (const auto& c : cfg.Companies) list.push_back(ojson{{"id", c.ID}, {"name", c.Name}, {"email", c.Email}});
    doc["companies_cache"] = std::move(list);
  }
  doc["companies_cached_at"] = cfg.CompaniesCachedAt.Format();
  if (cfg.MemberID != 0) doc["member_id"] = cfg.MemberID;
  if (!cfg.MemberName.empty()) doc["member_name"] = cfg.MemberName;
  if (!cfg.VireoVisitorID.empty()) doc["vireo_visitor_id"] = cfg.VireoVisitorID;
  return doc.dump(2, ' ', false, ojson::error_handler_t::replace);
}

Config parse(std::string_view text) {
  return withContext("parse config", [&] { return decode(text); });
}

// Creates `dir` and its missing ancestors with mode 0700.
void makeDirs(const fs::path& dir) {
  fs::path cur;
  for (const auto& part : dir) {
    cur /= part;
    if (part == cur.root_path() || part.empty()) continue;
    struct stat st {};
    if (::stat(cur.c_str(), &st) == 0) continue;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("mkdir", cur, errno);
  }
}

// An exclusive advisory lock on "<config>.lock", held for one
// read-modify-write or save. Separate opens exclude each other even in
// one process, so threads are covered too.
class SaveLock {
 public:
  explicit SaveLock(const fs::path& configPath) {
    fs::path lockPath = configPath;
    lockPath += ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throwErrno("open", lockPath, errno);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // File systems without locks: save unlocked, as without this class.
      if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) break;
      const int err = errno;
      ::close(fd_);
      throwErrno("lock", lockPath, err);
    }
  }
  ~SaveLock() { ::close(fd_); }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

 private:
  int fd_ = -1;
};

void write(const fs::path& path, const Config& cfg) {
  writeFileAtomic(path, encode(cfg), {.mode = fs::perms(0600), .tempSuffix = ".tmp"});
}

}  // namespace

Config Read(const Environment& env) {
  const fs::path path = Path(env);
  std::string text;
  if (!readFileIfExists(path, text))
    throw Error("not logged in (missing " + path.string() + "). Run 'talvocli login' first");
  Config cfg = parse(text);
  if (cfg.BaseURL.empty()) cfg.BaseURL = build::kDefaultAPIBaseURL;
  return cfg;
}

Config Load(const Environment& env) {
  Config cfg = Read(env);
  if (cfg.APIToken.empty())
    throw Error("not logged in (empty API token in " + Path(env).string() + "). Run 'talvocli login' first");
  return cfg;
}

void Save(const Environment& env, const Config& cfg) {
  const fs::path path = Path(env);
  makeDirs(path.parent_path());
  SaveLock lock(path);
  write(path, cfg);
}

Config Update(const Environment& env, const std::function<void(Config&)>& mutate) {
  const fs::path path = Path(env);
  makeDirs(path.parent_path());
  SaveLock lock(path);
  std::string text;
  Config cfg;
  if (readFileIfExists(path, text)) cfg = parse(text);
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
