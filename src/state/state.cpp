/*
 * Reads, edits and writes a JSON record of named deployment targets, with merging so that parallel
 * saves keep each other's changes. Loading parses the text, picks the grouped or the older flat
 * layout, and normalises the result; a snapshot of the encoded records is then kept as the base
 * for later comparison. Callers edit records through handles, and a save locks, reads the file
 * again, applies the differences from that snapshot, writes, and takes a new snapshot. Normalising
 * has to come before encoding or taking a snapshot, since both dereference every record. It also
 * links the records back to their owner.
 */
#include "state/state.hpp"

#include <algorithm>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/file_lock.hpp"
#include "base/json.hpp"
#include "base/json_decode.hpp"
#include "base/json_file.hpp"
#include "base/strings.hpp"

namespace fs = std::filesystem;

namespace dz::state {

namespace {

// Unicode white space, so a name padded with, say, a no-break space is
// trimmed as well.
bool isUnicodeSpace(int r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string trim(std::string_view s) {
  // Starting with begin at the end and end at 0 makes blank or empty input fail the final test and
  // give an empty string. decodeRune moves i past the character, so end lands just after the last
  // one kept: for " ab " begin is 1, end is 3, and two bytes are returned.
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    if (!isUnicodeSpace(decodeRune(s, i))) {
      begin = std::min(begin, start);
      end = i;
    }
  }
  return begin < end ? std::string(s.substr(begin, end - begin)) : std::string();
}

// ---- encoding: keys in the record's order, map keys sorted (std::map
// iterates in byte order), two-space indentation, no final newline.

json::Object encodeState(const State& st) {
  // Zero and empty fields are left out, so a stored 0 and a missing key are the same thing.
  // mergeInto() compares this text to detect changes: a new field that is not written here would
  // be neither saved nor noticed as changed.
  json::Object o;
  if (st.CompanyID != 0) o.set("company_id", st.CompanyID);
  if (st.StackID != 0) o.set("stack_id", st.StackID);
  if (!st.StackName.empty()) o.set("stack_name", st.StackName);
  if (st.ProfileID != 0) o.set("profile_id", st.ProfileID);
  if (st.PageID != 0) o.set("page_id", st.PageID);
  if (!st.PageName.empty()) o.set("page_name", st.PageName);
  json::Object ssh;
  if (!st.SSH.Hostname.empty()) ssh.set("hostname", st.SSH.Hostname);
  if (st.SSH.Port != 0) ssh.set("port", st.SSH.Port);
  if (!st.SSH.Username.empty()) ssh.set("username", st.SSH.Username);
  // Written even when it has no keys, unlike the other fields, so an empty record encodes as an
  // object holding just an empty "ssh".
  o.set("ssh", std::move(ssh));
  if (!st.DockerfilePath.empty()) o.set("dockerfile_path", st.DockerfilePath);
  if (!st.MultiImages.empty()) {
    json::Array list;
    for (const auto& img : st.MultiImages)
      list.push_back(json::Object{{"name", img.Name}, {"dir", img.Dir}, {"dockerfile", img.Dockerfile}});
    o.set("multi_images", std::move(list));
  }
  if (!st.FrontendImage.empty()) o.set("frontend_image", st.FrontendImage);
  if (!st.MultiPlanConfirmed.empty()) o.set("multi_plan_confirmed", st.MultiPlanConfirmed);
  return o;
}

fs::path orDefaultPath(const fs::path& p) { return p.empty() ? fs::path(kStateFileName) : p; }

// The directory of a project file, where links it is written through must
// lead.
fs::path projectDir(const fs::path& file) { return file.parent_path().empty() ? fs::path(".") : file.parent_path(); }

}  // namespace

std::string EncodeFile(const File& file) {
  json::Object targets;
  // Dereferences each record, so Targets must hold no null pointer here; applyDefaults()
  // establishes that.
  for (const auto& [name, st] : file.Targets) targets.set(name, encodeState(*st));
  return json::pretty(
      json::Object{{"service", file.Service}, {"active-target", file.ActiveTarget}, {"targets", std::move(targets)}});
}

// ---- decoding: missing keys and nulls leave a field empty, unknown keys
// are ignored, a value of the wrong type is an error naming its key. The
// decoders are outside the unnamed namespace so that json::Fields finds
// them by ADL.

static void fromJSON(const json::Value& v, struct SSH& ssh) {
  json::Fields(v, "SSH")("hostname", ssh.Hostname)("port", ssh.Port)("username", ssh.Username);
}

static void fromJSON(const json::Value& v, ImageEntry& img) {
  json::Fields(v, "ImageEntry")("name", img.Name)("dir", img.Dir)("dockerfile", img.Dockerfile);
}

static void fromJSON(const json::Value& v, State& st) {
  json::Fields(v, "State")("company_id", st.CompanyID)("stack_id", st.StackID)("stack_name", st.StackName)(
      "profile_id", st.ProfileID)("page_id", st.PageID)("page_name", st.PageName)("ssh", st.SSH)(
      "dockerfile_path", st.DockerfilePath)("multi_images", st.MultiImages)("frontend_image", st.FrontendImage)(
      "multi_plan_confirmed", st.MultiPlanConfirmed);
}

// Targets by name; a null record is an empty one.
static void fromJSON(const json::Value& v, std::map<std::string, std::shared_ptr<State>>& targets) {
  if (v.isNull()) return;
  if (!v.isObject())
    throw json::DecodeError("", "", std::string("expected an object, got ") + json::typeName(v.type()));
  for (const auto& [name, rec] : v.asObject()) {
    auto st = std::make_shared<State>();
    try {
      fromJSON(rec, *st);
    } catch (const json::DecodeError& e) {
      // Adds the target's name to the error's path, so the message tells which record held the bad
      // value.
      throw e.within(name, "");
    }
    targets[name] = std::move(st);
  }
}

static void fromJSON(const json::Value& v, File& file) {
  json::Fields(v, "File")("service", file.Service)("active-target", file.ActiveTarget)("targets", file.Targets);
}

namespace {

// Decodes into `out`, with the field's path in front of the problem.
template <class T>
void decode(const json::Value& doc, T& out) {
  try {
    fromJSON(doc, out);
  } catch (const json::DecodeError& e) {
    throw Error(e.path().empty() ? e.problem() : e.path() + ": " + e.problem());
  }
}

}  // namespace

std::string NormalizeTarget(std::string_view name) { return trim(name); }

std::string NormalizeService(std::string_view kind) {
  // Kinds are not checked against a list here: " Page " gives "page", and an unknown word passes
  // through until applyDefaults() turns it into "stack".
  std::string s = toLower(trim(kind));
  return s.empty() ? "stack" : s;
}

// ---- State

State::State(fs::path path, std::string targetName) : path_(std::move(path)), target_(NormalizeTarget(targetName)) {}

fs::path State::Path() const {
  if (!path_.empty()) return path_;
  if (auto file = file_.lock()) return file->Path();
  return kStateFileName;
}

std::string State::TargetName() const { return target_.empty() ? kDefaultTarget : target_; }

std::string State::ServiceName() const {
  auto file = file_.lock();
  return file ? file->ServiceName() : "stack";
}

bool State::CanUseService(std::string_view kind) const {
  // Without a file, ServiceName() is "stack", so a detached record accepts that kind alone. With a
  // file that holds no data, any kind passes, because nothing stored would conflict with a switch.
  if (NormalizeService(kind) == ServiceName()) return true;
  auto file = file_.lock();
  return file && file->Empty();
}

void State::SetService(std::string_view kind) {
  if (auto file = file_.lock()) file->Service = NormalizeService(kind);
}

bool State::HasStackData() const {
  // CompanyID is not counted here; Empty() tests it separately, so a record with just a company is
  // not empty yet has neither stack nor page data.
  return StackID != 0 || !StackName.empty() || ProfileID != 0 || !SSH.Hostname.empty() || SSH.Port != 0 ||
         !SSH.Username.empty() || !DockerfilePath.empty() || !MultiImages.empty() || !FrontendImage.empty() ||
         !MultiPlanConfirmed.empty();
}

bool State::HasPageData() const { return PageID != 0 || !PageName.empty(); }

bool State::Empty() const { return CompanyID == 0 && !HasStackData() && !HasPageData(); }

void State::Clear() {
  // Has to cover the same fields as Empty() and encodeState(), or a cleared record would still be
  // stored with data.
  CompanyID = 0;
  StackID = 0;
  StackName.clear();
  ProfileID = 0;
  PageID = 0;
  PageName.clear();
  SSH = {};
  DockerfilePath.clear();
  MultiImages.clear();
  FrontendImage.clear();
  MultiPlanConfirmed.clear();
}

void State::Save() {
  std::shared_ptr<File> file = file_.lock();
  if (!file) file = LoadFileFrom(Path());
  // The record itself when it is shared (a handle), else a copy of it.
  std::shared_ptr<State> self = weak_from_this().lock();
  // Putting the record in again matters even when attached: the target may have been removed, or
  // replaced by a freshly read record in an earlier File::Save(). The pointer from
  // weak_from_this() owns just the record; storing a handle from File::Target() instead would make
  // the file own itself.
  file->Targets[TargetName()] = self ? self : std::make_shared<State>(*this);
  file->Save();
}

// ---- File

std::shared_ptr<File> File::New(fs::path path) {
  auto file = std::make_shared<File>(Key{}, orDefaultPath(path));
  // Runs after make_shared because weak_from_this() yields an empty pointer until a shared_ptr
  // owns the file, and the records would then be left detached.
  file->applyDefaults();
  file->remember();
  return file;
}

fs::path File::Path() const { return orDefaultPath(path_); }

std::string File::ServiceName() const { return NormalizeService(Service); }

bool File::Empty() const {
  // A null record counts as empty, since Targets is public and may hold one before the next
  // applyDefaults().
  return std::all_of(Targets.begin(), Targets.end(), [](const auto& t) { return !t.second || t.second->Empty(); });
}

std::string File::SelectedTargetName(std::string_view name) const {
  std::string selected = NormalizeTarget(name);
  if (selected.empty()) selected = NormalizeTarget(ActiveTarget);
  return selected.empty() ? kDefaultTarget : selected;
}

std::shared_ptr<State> File::handle(const std::shared_ptr<State>& record) {
  // Aliasing: the handle points at the record and owns the file too.
  struct Owner {
    std::shared_ptr<File> file;
    std::shared_ptr<State> record;
  };
  // shared_from_this() requires the File to be owned by a shared_ptr and throws std::bad_weak_ptr
  // otherwise. The returned pointer shares Owner's count, so both file and record live as long as
  // the handle.
  auto owner = std::make_shared<Owner>(Owner{shared_from_this(), record});
  return std::shared_ptr<State>(owner, owner->record.get());
}

std::shared_ptr<State> File::Target(std::string_view name) {
  const std::string selected = SelectedTargetName(name);
  // The map inserts a null pointer for a new name, which the next line fills. The links are set on
  // every call, so a record placed in Targets directly is attached too.
  auto& rec = Targets[selected];
  if (!rec) rec = std::make_shared<State>();
  rec->file_ = weak_from_this();
  rec->path_ = Path();
  rec->target_ = selected;
  return handle(rec);
}

std::vector<std::string> File::TargetNames() const {
  std::vector<std::string> names;
  for (const auto& [name, rec] : Targets) names.push_back(name);
  // Adds the default name at its sorted place when the map lacks it: "api", "prod" becomes "api",
  // "default", "prod".
  if (!Targets.count(kDefaultTarget))
    names.insert(std::lower_bound(names.begin(), names.end(), kDefaultTarget), kDefaultTarget);
  return names;
}

void File::SetActiveTarget(std::string_view name) {
  const std::string trimmed = NormalizeTarget(name);
  if (trimmed.empty()) throw Error("target name cannot be empty");
  // Creates the record first, because applyDefaults() resets an active name that has no entry in
  // Targets.
  Target(trimmed);
  ActiveTarget = trimmed;
}

void File::RemoveTarget(std::string_view name) {
  // An empty name selects the active target, so calling this without an argument removes whichever
  // one is active.
  const std::string selected = SelectedTargetName(name);
  if (selected == kDefaultTarget)
    Target(selected)->Clear();
  else
    Targets.erase(selected);
  if (NormalizeTarget(ActiveTarget) == selected) ActiveTarget = kDefaultTarget;
}

void File::applyDefaults() {
  path_ = orDefaultPath(path_);
  Service = NormalizeService(Service);
  // Any other kind, including one read from disk, is replaced by "stack".
  if (Service != "stack" && Service != "page") Service = "stack";

  // Names already in trimmed form win over padded spellings of the same
  // name; padded ones are taken in sorted order, so the result does not
  // depend on anything but the names.
  std::map<std::string, std::shared_ptr<State>> targets;
  std::vector<std::pair<std::string, std::shared_ptr<State>>> padded;
  for (auto& [name, rec] : Targets) {
    std::string trimmed = NormalizeTarget(name);
    // Targets whose name is nothing but white space are dropped together with their data.
    if (trimmed.empty()) continue;
    if (trimmed == name)
      targets[name] = std::move(rec);
    else
      padded.emplace_back(std::move(trimmed), std::move(rec));
  }
  // emplace keeps an entry that already exists. With "\tprod" and " prod" but no "prod", the tab
  // sorts first and its record is kept; with "prod" present, both padded ones are discarded.
  for (auto& [name, rec] : padded) targets.emplace(name, std::move(rec));
  Targets = std::move(targets);
  // May leave a null record, which the last loop below replaces with an empty one.
  Targets.try_emplace(kDefaultTarget);

  ActiveTarget = NormalizeTarget(ActiveTarget);
  if (ActiveTarget.empty() || !Targets.count(ActiveTarget)) ActiveTarget = kDefaultTarget;

  for (auto& [name, rec] : Targets) {
    if (!rec) rec = std::make_shared<State>();
    // Records taken over from another File still point at that one, so each is linked to this File
    // again.
    rec->file_ = weak_from_this();
    rec->path_ = path_;
    rec->target_ = name;
  }
}

void File::remember() {
  savedRecords_.clear();
  // Keeps text rather than pointers: records are edited in place through handles, so a shared
  // pointer would show the edit on both sides of the comparison.
  for (const auto& [name, rec] : Targets) savedRecords_[name] = json::write(encodeState(*rec));
  savedService_ = Service;
  savedActive_ = ActiveTarget;
}

void File::mergeInto(File& onDisk) const {
  // A three-way merge of base, memory and disk. If "api" and "web" were loaded, this File changed
  // "api" and another command changed "web", then "api" is taken from here while "web" stays as
  // read from disk.
  for (const auto& [name, rec] : Targets) {
    auto saved = savedRecords_.find(name);
    if (saved == savedRecords_.end()) {
      // New here; an empty record (such as the "default" every file has)
      // does not replace what another command stored meanwhile.
      if (!rec->Empty() || !onDisk.Targets.count(name)) onDisk.Targets[name] = rec;
    } else if (json::write(encodeState(*rec)) != saved->second) {
      onDisk.Targets[name] = rec;
    }
  }
  // A name in the base but no longer in Targets was removed here, so it is erased on disk too,
  // even if another command changed it meanwhile.
  for (const auto& [name, text] : savedRecords_)
    if (!Targets.count(name)) onDisk.Targets.erase(name);
  if (Service != savedService_) onDisk.Service = Service;
  if (ActiveTarget != savedActive_) onDisk.ActiveTarget = ActiveTarget;
}

void File::Save() {
  applyDefaults();
  // The lock file is there only while a save runs, so the project tree
  // shows nothing new.
  FileLock lock(path_, /*removeWhenDone=*/true);
  // Has to happen under the lock, or a save between this read and the write would be lost. The
  // null migrate argument means an older layout is simply read, with no second save started inside
  // this one.
  auto onDisk = readStored(path_, shown(), nullptr);
  mergeInto(*onDisk);
  Service = std::move(onDisk->Service);
  ActiveTarget = std::move(onDisk->ActiveTarget);
  // Records not changed here are now the freshly read ones, so an earlier handle may point at a
  // record outside Targets; State::Save() on that handle stores it again.
  Targets = std::move(onDisk->Targets);
  // Needed a second time: the merged records must be linked to this File, and the active target
  // may have been removed by another command.
  applyDefaults();
  requireLinkWithin(path_, projectDir(path_));
  writeFileAtomic(path_, EncodeFile(*this), {.mode = fs::perms(0600), .tempSuffix = ".tmp"});
  // Reached once the write has succeeded. After a failed write the old base remains, so the
  // changes still count as unsaved.
  remember();
  EnsureGitignore(path_.parent_path());
}

// ---- loading

std::shared_ptr<File> File::readStored(const fs::path& path, const fs::path& shownAs, bool* migrate) {
  std::string text;
  if (!readFileIfExists(path, text)) {
    // Gives a usable file with an empty "default" target without creating anything on disk.
    auto file = File::New(path);
    file->shown_ = shownAs;
    return file;
  }
  return decodeStored(text, path, shownAs, migrate);
}

std::shared_ptr<File> File::decodeStored(std::string_view text, const fs::path& path, const fs::path& shownAs,
                                         bool* migrate) {
  auto file = std::make_shared<File>(File::Key{}, path);
  file->shown_ = shownAs;
  withContext("parse " + file->shown().string(), [&] {
    const json::Value doc = json::parseFileObject(text);
    if (doc.find("targets")) {
      decode(doc, *file);
      // Asks the document, not the decoded Service, because applyDefaults() below fills in "stack"
      // and would hide that the key was absent.
      if (migrate) *migrate = !doc.find("service");
    } else {
      // The older flat form: one record, which becomes "default".
      auto rec = std::make_shared<State>();
      // The whole document is read as one record: {"stack_id": 7} becomes target "default" with
      // StackID 7.
      decode(doc, *rec);
      file->Targets[kDefaultTarget] = std::move(rec);
      if (migrate) *migrate = true;
    }
  });
  file->applyDefaults();
  return file;
}

std::shared_ptr<File> LoadFileFrom(const fs::path& pathArg, const fs::path& shownAs) {
  const fs::path path = orDefaultPath(pathArg);
  bool migrate = false;
  auto file = File::readStored(path, shownAs, &migrate);
  if (migrate) {
    // Nothing has been remembered yet, so the save treats each record that holds data as new and
    // writes it in the current layout. It takes the snapshot itself, which is why just the other
    // branch calls remember().
    withContext("migrate " + file->shown().string(), [&] { file->Save(); });
  } else {
    file->remember();
  }
  return file;
}

std::shared_ptr<File> DecodeFile(std::string_view text, const fs::path& path) {
  auto file = File::decodeStored(text, orDefaultPath(path), {}, nullptr);
  file->remember();
  return file;
}

std::shared_ptr<State> LoadTargetFrom(const fs::path& path, std::string_view name, const fs::path& shownAs) {
  // The temporary File pointer ends with this statement; the returned handle keeps the file alive.
  return LoadFileFrom(path, shownAs)->Target(name);
}

// ---- .gitignore

void EnsureGitignore(const fs::path& dir) {
  const fs::path file = dir.empty() ? fs::path(".gitignore") : dir / ".gitignore";
  std::string content;
  readFileIfExists(file, content);  // missing counts as empty
  // Lines are trimmed before comparing, so Windows line endings and padding still match. Just the
  // bare name counts, so a pattern such as "*" does not prevent the append.
  for (const auto& line : split(content, '\n'))
    if (trim(line) == kStateFileName) return;
  // Ends an unfinished last line first, so "build" becomes "build" and ".talvostate" on separate
  // lines instead of one joined pattern.
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += kStateFileName;
  content += '\n';
  // Replaced through a rename so an interrupted write cannot truncate the
  // user's file; its permissions stay as they were.
  requireLinkWithin(file, projectDir(file));
  writeFileAtomic(file, content, {.mode = fs::perms(0644), .tempSuffix = {}, .keepExistingMode = true});
}

}  // namespace dz::state
