#pragma once
// The release records on a stack machine and the images they keep.
//
// Records live in <stack dir>/.dorezuze/releases/<id>.json, one JSON
// document on one line each. A record is written to a temporary file of
// its own and linked to its final name, which fails when that name exists,
// so two deployments racing for one ID cannot overwrite each other and a
// reader never sees half a record. The images of the newest releases are
// also tagged "dorezuze-release:r<id>-<n>", so pruning dangling images
// never removes them; older releases lose those tags.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "deploy/release.hpp"
#include "sshx/client.hpp"

namespace dz::deploy {

// The keep tag of the n-th image (in name order) of a release.
std::string keepTag(int64_t releaseID, size_t n);

class RemoteReleases {
 public:
  // `stackDir` is the stack's directory on the machine ("/srv/stack").
  RemoteReleases(sshx::Client& conn, std::string stackDir);

  const std::string& dir() const { return dir_; }

  // The records there, oldest first (the newest is the current release).
  // Unreadable records are skipped.
  std::vector<Release> list();

  // list(), and the engine's ID of each named image, in one round trip.
  // Throws "inspect images: ..." when an image is not on the machine.
  struct Snapshot {
    std::vector<Release> releases;
    std::map<std::string, std::string> imageIDs;
  };
  Snapshot snapshot(const std::vector<std::string>& names);

  // The names of `r`'s images whose IDs the engine no longer has.
  std::vector<std::string> missingImages(const Release& r);

  // Gives `r` the ID after the newest of `existing` (the releases there
  // now), tags its images to keep them, writes the record and lets the
  // images of releases older than the newest `keep` go (their records
  // stay, up to kMaxKeptReleases of them), in one round trip. Returns the
  // record.
  Release record(Release r, const std::vector<Release>& existing, int keep);

  // Tags each image of `r` with its compose name again.
  void restoreImages(const Release& r);

 private:
  std::string run(const std::string& script, const std::string& what);
  std::string listScript() const;
  std::string forgetOldScript(const std::vector<Release>& all, int64_t newest, int keep) const;

  sshx::Client& conn_;
  std::string dir_;
};

}  // namespace dz::deploy
