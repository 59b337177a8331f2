#pragma once
// The user configuration file: the API token, SSH key material, forge
// tokens, the company cache and the tracker's identifiers, one JSON
// document per user.
//
// Writers: the command and the background usage task each hold their own
// record. Save() replaces the whole file with the caller's record (the last
// complete save counts); code that changes a few fields should use
// Update(), which applies the change to a fresh read of the file so that
// nothing another writer saved in between is lost. Both take an advisory
// lock on "<path>.lock" around read, write and rename. Readers take no
// lock: the file is only ever replaced by a rename, so they see either the
// old or the new document.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/timestamp.hpp"

namespace dz::config {

struct Company {
  std::int64_t ID = 0;
  std::string Name;
  std::string Email;
  bool operator==(const Company&) const = default;
};

struct SSHConfig {
  std::string PrivateKeyOpenSSH;  // secret: never print
  std::string PublicKey;
  std::map<std::string, std::string> KnownHostKeys;
  bool operator==(const SSHConfig&) const = default;
};

struct Config {
  std::string APIToken;  // secret: never print
  std::int64_t APITokenID = 0;
  std::string BaseURL;
  std::string GitHubToken;                           // secret
  std::map<std::string, std::string> ForgejoTokens;  // secrets
  // Fingerprints (never the tokens) of the registry passwords setup-cicd
  // gave each stack, by "<API base>#<company>/<stack>@<registry host>".
  std::map<std::string, std::string> StackRegistryTokens;
  SSHConfig SSH;
  std::vector<Company> Companies;
  Timestamp CompaniesCachedAt;
  std::int64_t MemberID = 0;
  std::string MemberName;
  std::string VireoVisitorID;

  // The company cache is filled and younger than an hour.
  bool CompanyCacheValid() const { return CompanyCacheValid(Timestamp::Now()); }
  bool CompanyCacheValid(const Timestamp& now) const;
  void ClearCompanyCache();

  bool operator==(const Config&) const = default;
};

inline constexpr std::chrono::seconds kCompanyCacheTTL{3600};

// The file: TALVO_CONFIG when set and not empty, else
// <user config dir>/talvo/config.json.
std::filesystem::path Path(const Environment& env);
// Where the private key is materialised, always below the user config dir.
std::filesystem::path SSHKeyPath(const Environment& env);
// The platform's per-user configuration directory; throws when the
// environment names none.
std::filesystem::path UserConfigDir(const Environment& env);
// Creates `dir` and its missing ancestors with mode 0700, whatever the
// umask; existing directories are left as they are.
void MakePrivateDirs(const std::filesystem::path& dir);

// The file's text read into a record (errors never echo the text), and a
// record as the file stores it.
Config Decode(std::string_view text);
std::string Encode(const Config& cfg);

// Reads the file; a missing one is "not logged in". An empty base URL
// reads as the default API base URL.
Config Read(const Environment& env);
// Read() that also requires an API token.
Config Load(const Environment& env);
// Writes the whole record (see the note at the top).
void Save(const Environment& env, const Config& cfg);
// Under the lock: reads the file afresh (an empty record when there is
// none), applies `mutate` and saves the result, which is returned. An
// exception from `mutate` leaves the file untouched. `mutate` must not
// call Save or Update itself.
Config Update(const Environment& env, const std::function<void(Config&)>& mutate);
// What Update() does with a file that reads but does not parse: fail (the
// default), or start from an empty record and replace the file, setting
// *replacedBecause (when given) to the error. For login, which must be
// able to repair a broken file.
enum class IfUnreadable { Fail, Replace };
Config Update(const Environment& env, const std::function<void(Config&)>& mutate, IfUnreadable ifUnreadable,
              std::string* replacedBecause = nullptr);

}  // namespace dz::config
