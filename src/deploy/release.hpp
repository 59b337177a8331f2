#pragma once
// Releases: what each successful deployment put on a stack machine, kept
// on that machine so every client (and every CI run) sees the same
// history. A record names the images by the names the compose file uses
// and by the engine's image IDs, and holds the compose file sent, so an
// earlier release can be brought back without rebuilding anything.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"

namespace dz::deploy {

struct Release {
  int64_t id = 0;                             // 1, 2, ... on each stack machine
  std::string time;                           // RFC 3339, UTC
  std::map<std::string, std::string> images;  // compose image name -> image ID
  std::string compose;                        // the compose file sent
  std::string host;                           // the machine the deployment came from
  std::string commit;                         // short git commit, "-dirty" with changes; empty outside git
  int64_t rollbackOf = 0;                     // the release brought back, 0 for a push
};

// How many releases keep their images by default, and the allowed range.
inline constexpr int kDefaultKeptReleases = 5;
inline constexpr int kMaxKeptReleases = 50;

json::Value releaseToJSON(const Release& r);
// Throws "release record: ..." for anything that is not a record.
Release releaseFromJSON(const json::Value& v);

// The record with that ID, or null.
const Release* findRelease(const std::vector<Release>& releases, int64_t id);
// "1, 2, 5": the IDs there are, for errors.
std::string releaseIDList(const std::vector<Release>& releases);

// The release a rollback brings back: `to` when given (0: not given), else
// the one before the current (newest) release. Throws "no release before
// the current one (...)" or "no release %d on the stack machine (there are:
// ...)".
const Release& rollbackChoice(const std::vector<Release>& releases, int64_t to);

// Where a deployment comes from: this machine's host name, and the short
// commit of the project's git work tree with "-dirty" when it has
// uncommitted changes (empty when `dir` is not in a work tree or git is
// missing).
struct ReleaseOrigin {
  std::string host;
  std::string commit;
};
ReleaseOrigin releaseOrigin(const Context& ctx, const std::string& dir);

// The current UTC time as the records write it ("2026-01-02T15:04:05Z").
std::string releaseTime(const Context& ctx);

}  // namespace dz::deploy
