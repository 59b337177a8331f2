#pragma once
// The project state file ".talvostate": named deployment targets of one
// kind of service (stacks or pages), one of them active.
//
// Ownership: a File lives in a std::shared_ptr (File::New, LoadFileFrom)
// and owns its records through `Targets`. A record points back to its File
// weakly, so there is no cycle; the State handles that File::Target() and
// LoadTargetFrom() return also keep their File alive, so a handle can be
// used and saved on its own. A record whose File is gone, or that never
// had one, is detached: it serves "stack" and its Save() merges it into
// the file on disk.
//
// Paths are explicit: commands pass their working directory joined with
// kStateFileName, and the path as the user knows it (the bare file name)
// for messages, so an error names ".talvostate", not where the program
// happened to find it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dz::state {

inline constexpr const char* kStateFileName = ".talvostate";
inline constexpr const char* kDefaultTarget = "default";

struct SSH {
  std::string Hostname;
  int Port = 0;
  std::string Username;
  bool operator==(const SSH&) const = default;
};

struct ImageEntry {
  std::string Name;
  std::string Dir;
  std::string Dockerfile;
  bool operator==(const ImageEntry&) const = default;
};

class File;

class State : public std::enable_shared_from_this<State> {
 public:
  // A detached record for the file at `path` (empty: ".talvostate"),
  // stored under `targetName` (empty: "default") when saved.
  explicit State(std::filesystem::path path = {}, std::string targetName = {});

  std::int64_t CompanyID = 0;
  std::int64_t StackID = 0;
  std::string StackName;
  std::int64_t ProfileID = 0;
  std::int64_t PageID = 0;
  std::string PageName;
  struct SSH SSH;
  std::string DockerfilePath;
  std::vector<ImageEntry> MultiImages;
  std::string FrontendImage;
  std::string MultiPlanConfirmed;

  std::filesystem::path Path() const;
  std::string TargetName() const;
  // The file's service; "stack" when detached.
  std::string ServiceName() const;
  // The record may serve `kind`: its file serves it, or the file is
  // attached and holds no data yet.
  bool CanUseService(std::string_view kind) const;
  // Sets the file's service; nothing when detached.
  void SetService(std::string_view kind);
  bool HasStackData() const;
  bool HasPageData() const;
  bool Empty() const;
  // Empties every stored field; path, file and name stay.
  void Clear();
  // Attached: stores the record in its file and saves the file. Detached:
  // loads the file at Path(), stores the record under TargetName() there
  // and saves that; the record itself stays detached.
  void Save();

  // The file this record belongs to, or null when detached.
  std::shared_ptr<File> OwningFile() const { return file_.lock(); }

 private:
  friend class File;
  std::filesystem::path path_;
  std::weak_ptr<File> file_;
  std::string target_;
};

class File : public std::enable_shared_from_this<File> {
 public:
  // An empty file for `path` (empty: ".talvostate") after the defaults
  // pass: service "stack", one empty target "default", which is active.
  static std::shared_ptr<File> New(std::filesystem::path path = {});

  std::string Service;
  std::string ActiveTarget;
  std::map<std::string, std::shared_ptr<State>> Targets;

  std::filesystem::path Path() const;
  std::string ServiceName() const;
  // Every target is empty.
  bool Empty() const;
  // The record of the trimmed `name`, else of the active target, else of
  // "default"; a new name gets an empty record in memory.
  std::shared_ptr<State> Target(std::string_view name = {});
  // Sorted by bytes; always holds "default".
  std::vector<std::string> TargetNames() const;
  // The name Target(name) selects, creating nothing.
  std::string SelectedTargetName(std::string_view name = {}) const;
  // Makes the trimmed `name` active, creating an empty record when new.
  // Does not save.
  void SetActiveTarget(std::string_view name);
  // "default" is emptied, any other target deleted; the active target
  // falls back to "default" when removed. Does not save.
  void RemoveTarget(std::string_view name = {});
  // Normalises, writes the file through a temporary file and a rename,
  // then makes sure ".gitignore" beside it lists the file. Parallel
  // commands may change the same file: under a lock on "<path>.lock"
  // (which exists only while a save runs) the
  // file is read afresh and only what this File changed since it was
  // loaded (targets added, changed or removed, the service, the active
  // target) is applied to it, so no other command's change is lost.
  void Save();

 private:
  struct Key {};

 public:
  // For make_shared only; use New() or LoadFileFrom().
  File(Key, std::filesystem::path path) : path_(std::move(path)) {}

 private:
  friend std::shared_ptr<File> LoadFileFrom(const std::filesystem::path& path, const std::filesystem::path& shownAs);
  friend std::shared_ptr<File> DecodeFile(std::string_view text, const std::filesystem::path& path);
  // The invariants that hold after every load and before every save.
  void applyDefaults();
  std::shared_ptr<State> handle(const std::shared_ptr<State>& record);
  // The file as stored, normalised; `migrate` (when given) tells whether
  // it is in an older layout. A missing file reads as New().
  static std::shared_ptr<File> readStored(const std::filesystem::path& path, const std::filesystem::path& shownAs,
                                          bool* migrate);
  // readStored() of the file's text.
  static std::shared_ptr<File> decodeStored(std::string_view text, const std::filesystem::path& path,
                                            const std::filesystem::path& shownAs, bool* migrate);
  // The path as messages name it.
  std::filesystem::path shown() const { return shown_.empty() ? path_ : shown_; }
  // Remembers the records as now stored, the base for the next merge.
  void remember();
  // Applies this File's changes since remember() to `onDisk`.
  void mergeInto(File& onDisk) const;
  std::filesystem::path path_;
  std::filesystem::path shown_;
  std::map<std::string, std::string> savedRecords_;  // name -> encoded record
  std::string savedService_;
  std::string savedActive_;
};

// Reads, migrates an older layout (saving at once) and normalises. A
// missing file gives File::New(path) and writes nothing. Errors name the
// file as `shownAs` (empty: `path`).
std::shared_ptr<File> LoadFileFrom(const std::filesystem::path& path, const std::filesystem::path& shownAs = {});
// The text of a state file read as LoadFileFrom() reads the file at
// `path`, normalised, with nothing migrated or saved.
std::shared_ptr<File> DecodeFile(std::string_view text, const std::filesystem::path& path = {});
// The text Save() writes for the file (before the merge with the disk).
std::string EncodeFile(const File& file);
std::shared_ptr<State> LoadTargetFrom(const std::filesystem::path& path, std::string_view name = {},
                                      const std::filesystem::path& shownAs = {});

std::string NormalizeTarget(std::string_view name);
// Trimmed and lower-cased; empty means "stack".
std::string NormalizeService(std::string_view kind);

// Makes sure `dir`/.gitignore (empty: the current directory) lists the
// state file, appending a line when it does not.
void EnsureGitignore(const std::filesystem::path& dir);

}  // namespace dz::state
