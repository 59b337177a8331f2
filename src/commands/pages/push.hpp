#pragma once
// `pages push`: make the page's content equal to a local directory,
// uploading only files whose size or modification second changed.
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/pages.hpp"
#include "base/context.hpp"
#include "cli/command.hpp"

namespace dz::commands::pages {

struct pageUploadFile {
  std::string AbsPath;  // the upload root joined with RelPath, for messages
  std::string RelPath;  // "/" separators, cleaned, no leading "/"
  int64_t Size = 0;
  std::optional<api::FileTime> ModifiedAt;
};

// The directory being uploaded, held open so that every file is opened
// below it without following a link, even if the tree changes meanwhile.
class UploadRoot {
 public:
  // "stat %s: %w" when it cannot be queried, "%s is not a directory".
  UploadRoot(const Context& ctx, const std::string& dir);
  ~UploadRoot();
  UploadRoot(const UploadRoot&) = delete;
  UploadRoot& operator=(const UploadRoot&) = delete;

  const std::string& shown() const { return shown_; }
  // The directory's descriptor, opened on first use.
  int fd() const;
  // `rel` joined to the root as given on the command line.
  std::string display(const std::string& rel) const;
  // The file for reading, as a stream that owns and closes it. Refuses
  // links and anything that is not a regular file: "open %s: %w".
  std::unique_ptr<std::istream> openFile(const pageUploadFile& f) const;

 private:
  std::string shown_;
  std::filesystem::path resolved_;
  mutable int fd_ = -1;
};

struct collectedPageFiles {
  std::shared_ptr<UploadRoot> root;
  std::vector<pageUploadFile> files;  // walk order
  size_t leftOutByDefault = 0;        // entries only the default exclusions dropped
  // This program's own files left out (the state file, the ignore file,
  // and a .gitignore that hides nothing but the state file), and their
  // names in the order first met.
  size_t leftOutOwn = 0;
  std::vector<std::string> ownNames;
};

// Walks `dir` depth-first in byte order of names, never following links,
// leaving out this program's own files, the default exclusions and what
// the ignore file excludes.
collectedPageFiles collectPageUploadFiles(const Context& ctx, const std::string& dir, const std::string& ignoreFile,
                                          bool ignoreFileGiven);

struct pagePushPlan {
  std::vector<pageUploadFile> uploads;    // walk order
  std::vector<pageUploadFile> unchanged;  // walk order
  std::vector<std::string> remoteOnly;    // sorted; only with `del`
  size_t remoteOnlyKept = 0;              // remote files absent locally, without `del`
};

// What a push compares of one remote regular file.
struct remotePageFile {
  int64_t Size = 0;
  std::optional<int64_t> ModifiedSecond;  // unset when absent or unreadable
  bool Present = false;                   // planning: a local file has this path
};
// Remote regular files by cleaned path inside the site; a path listed
// twice keeps its last entry.
using remotePageManifest = std::map<std::string, remotePageFile>;

// Files of other types and paths outside the site are left out.
void addRemotePageFile(remotePageManifest& manifest, const api::PageFileEntry& entry);

pagePushPlan planPagePush(std::vector<pageUploadFile> local, remotePageManifest remote, bool force, bool del);
pagePushPlan planPagePush(std::vector<pageUploadFile> local, const std::vector<api::PageFileEntry>& remote, bool force,
                          bool del);
// Same size and same modification second; content is never compared.
bool remotePageFileMatches(const pageUploadFile& local, const remotePageFile& remote);
bool remotePageFileMatches(const pageUploadFile& local, const api::PageFileEntry& remote);
void printPagePushPlan(std::ostream& out, const pagePushPlan& plan);
// A .gitignore whose only entry is the state file: what saving the state
// writes when there was none, so it belongs to this program, not the site.
bool isOwnGitignore(std::string_view content);

// Uploads a push keeps in flight at once (--parallel).
inline constexpr int kDefaultParallelUploads = 16;
inline constexpr int kMaxParallelUploads = 64;

struct pagePushOptions {
  std::string target;
  std::string dir = ".";
  std::string ignoreFile = ".talvoignore";
  bool ignoreFileGiven = false;
  bool force = false;
  bool dryRun = false;
  bool del = false;
  long long parallel = kDefaultParallelUploads;
};

void runPagePush(const Context& ctx, const pagePushOptions& opts);
std::unique_ptr<cli::Command> NewPagePushCmd();

}  // namespace dz::commands::pages
