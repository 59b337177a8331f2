#include "commands/pages/push.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <streambuf>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "base/timestamp.hpp"
#include "base/units.hpp"
#include "commands/common/binding.hpp"
#include "commands/pages/resolve.hpp"
#include "commands/pages/talvoignore.hpp"
#include "term/color.hpp"
#include "term/output.hpp"

namespace dz::commands::pages {

namespace {

[[noreturn]] void failErrno(std::string_view op, const std::string& shown, int err) {
  throw Error(fmt::format("{} {}: {}", op, shown, std::strerror(err)));
}

// Reads a file descriptor for an upload. Large reads go straight into the
// caller's buffer, so memory use does not grow with the file.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}
  ~FdBuf() override { ::close(fd_); }
  FdBuf(const FdBuf&) = delete;
  FdBuf& operator=(const FdBuf&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    size_t n = readSome(small_, sizeof small_);
    if (n == 0) return traits_type::eof();
    setg(small_, small_, small_ + n);
    return traits_type::to_int_type(*gptr());
  }

  std::streamsize xsgetn(char* s, std::streamsize count) override {
    std::streamsize got = 0;
    if (std::streamsize avail = egptr() - gptr(); avail > 0) {
      got = std::min(avail, count);
      std::memcpy(s, gptr(), static_cast<size_t>(got));
      gbump(static_cast<int>(got));
    }
    while (got < count) {
      size_t n = readSome(s + got, static_cast<size_t>(count - got));
      if (n == 0) break;
      got += static_cast<std::streamsize>(n);
    }
    return got;
  }

 private:
  // A read error becomes an exception, which the stream turns into its
  // bad state, so the upload is aborted instead of sent short.
  size_t readSome(char* dst, size_t n) {
    for (;;) {
      ssize_t r = ::read(fd_, dst, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) throw Error(std::string("read: ") + std::strerror(errno));
    }
  }

  int fd_;
  char small_[4096];
};

class FdStream : public std::istream {
 public:
  explicit FdStream(int fd) : std::istream(nullptr), buf_(fd) { rdbuf(&buf_); }

 private:
  FdBuf buf_;
};

class DirHandle {
 public:
  explicit DirHandle(DIR* d) : d_(d) {}
  ~DirHandle() {
    if (d_) ::closedir(d_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (decodeRune(s, i) < 0) return false;
  return true;
}

std::string lastElement(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

api::FileTime modTime(const struct stat& st) {
  return api::FileTime(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

struct Walker {
  const UploadRoot& root;
  const talvoIgnoreMatcher& ignore;      // defaults, then the user's lines
  const talvoIgnoreMatcher& userIgnore;  // the user's lines alone
  std::vector<pageUploadFile>& out;
  size_t& leftOutByDefault;

  // Names of a directory in ascending byte order; takes `fd` over.
  std::vector<std::string> names(int fd, const std::string& rel) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
      int e = errno;
      ::close(fd);
      failErrno("open", root.display(rel), e);
    }
    DirHandle h(d);
    std::vector<std::string> list;
    for (;;) {
      errno = 0;
      dirent* ent = ::readdir(d);
      if (!ent) {
        if (errno != 0) failErrno("readdir", root.display(rel), errno);
        break;
      }
      std::string_view n = ent->d_name;
      if (n != "." && n != "..") list.emplace_back(n);
    }
    std::sort(list.begin(), list.end());
    return list;
  }

  void walk(int dirFd, const std::string& relDir) {
    int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) failErrno("open", root.display(relDir), errno);
    for (const auto& name : names(listFd, relDir)) {
      const std::string rel = relDir.empty() ? name : relDir + "/" + name;
      struct stat st {};
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) failErrno("lstat", root.display(rel), errno);
      const bool isDir = S_ISDIR(st.st_mode);
      const std::string clean = cleanRelativePagePath(rel);
      if (clean.empty()) continue;
      const std::string last = lastElement(clean);
      if (last == ".talvostate" || last == ".talvoignore") continue;
      if (Ignored(&ignore, clean, isDir)) {
        if (!Ignored(&userIgnore, clean, isDir)) ++leftOutByDefault;
        continue;
      }
      if (!isDir && !S_ISREG(st.st_mode)) continue;  // links, devices, pipes, sockets
      // The platform reads "\" as a separator and cannot store other bytes
      // than UTF-8 text: such a name would land at another path.
      if (name.find('\\') != std::string::npos)
        throw Error(
            fmt::format("cannot upload {}: the name contains a backslash, which the page would read as a "
                        "directory separator; rename it or list it in the ignore file",
                        quote(root.display(rel))));
      if (!validUTF8(name))
        throw Error(
            fmt::format("cannot upload {}: the name is not valid UTF-8; rename it or list it in the ignore file",
                        quote(root.display(rel))));
      if (isDir) {
        int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) failErrno("open", root.display(rel), errno);
        try {
          walk(sub, rel);
        } catch (...) {
          ::close(sub);
          throw;
        }
        ::close(sub);
        continue;
      }
      out.push_back(pageUploadFile{root.display(rel), clean, static_cast<int64_t>(st.st_size), modTime(st)});
    }
  }
};

void printSkip(std::ostream& out, std::string_view text) { out << "    " << term::skipLabel() << ' ' << text << '\n'; }

// Remote paths the plan may compare or delete: cleaned, inside the site.
std::string remoteKey(const std::string& path) {
  std::string p = cleanRelativePagePath(path);
  if (p == ".." || startsWith(p, "../")) return "";
  return p;
}

}  // namespace

// ---- UploadRoot ----

UploadRoot::UploadRoot(const Context& ctx, const std::string& dir) : shown_(dir.empty() ? "." : dir) {
  resolved_ = ctx.resolve(shown_);
  struct stat st {};
  if (::stat(resolved_.c_str(), &st) != 0) failErrno("stat", shown_, errno);
  if (!S_ISDIR(st.st_mode)) throw Error(fmt::format("{} is not a directory", shown_));
}

UploadRoot::~UploadRoot() {
  if (fd_ >= 0) ::close(fd_);
}

int UploadRoot::fd() const {
  if (fd_ < 0) {
    // The root itself may be a link: naming it is the user's choice.
    fd_ = ::open(resolved_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) failErrno("open", shown_, errno);
  }
  return fd_;
}

std::string UploadRoot::display(const std::string& rel) const {
  if (rel.empty()) return shown_;
  if (shown_ == ".") return rel;
  std::string base = shown_;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base == "/" ? "/" + rel : base + "/" + rel;
}

std::unique_ptr<std::istream> UploadRoot::openFile(const pageUploadFile& f) const {
  const auto parts = split(f.RelPath, '/');
  int dir = fd();
  int owned = -1;
  auto fail = [&](int err) {
    if (owned >= 0) ::close(owned);
    failErrno("open", f.AbsPath, err);
  };
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) fail(errno);
    if (owned >= 0) ::close(owned);
    owned = dir = next;
  }
  // Non-blocking so that a pipe put in the file's place cannot stall us.
  int fd = ::openat(dir, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(errno);
  if (owned >= 0) ::close(owned);
  owned = -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    bool regular = S_ISREG(st.st_mode);
    ::close(fd);
    if (regular) failErrno("open", f.AbsPath, err);
    throw Error(fmt::format("open {}: not a regular file", f.AbsPath));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<FdStream>(fd);
}

// ---- collecting and planning ----

collectedPageFiles collectPageUploadFiles(const Context& ctx, const std::string& dir, const std::string& ignoreFile,
                                          bool ignoreFileGiven) {
  collectedPageFiles c;
  c.root = std::make_shared<UploadRoot>(ctx, dir);
  talvoIgnoreMatcher user = loadTalvoIgnore(ctx, ignoreFile, ignoreFileGiven);
  talvoIgnoreMatcher ignore = withDefaultIgnores(user);
  Walker w{*c.root, ignore, user, c.files, c.leftOutByDefault};
  w.walk(c.root->fd(), "");
  return c;
}

bool remotePageFileMatches(const pageUploadFile& local, const api::PageFileEntry& remote) {
  if (remote.Type != "file" || remote.Size != local.Size) return false;
  if (!local.ModifiedAt || remote.ModifiedAt.empty()) return false;
  Timestamp t;
  try {
    t = Timestamp::Parse(remote.ModifiedAt);
  } catch (const std::exception&) {
    return false;
  }
  auto localSeconds = std::chrono::floor<std::chrono::seconds>(*local.ModifiedAt).time_since_epoch().count();
  return localSeconds == t.UnixSeconds();
}

pagePushPlan planPagePush(std::vector<pageUploadFile> local, const std::vector<api::PageFileEntry>& remote, bool force,
                          bool del) {
  std::map<std::string, const api::PageFileEntry*> index;
  for (const auto& e : remote) {
    if (e.Type != "file") continue;
    std::string key = remoteKey(e.Path);
    if (!key.empty()) index[key] = &e;
  }
  pagePushPlan plan;
  std::set<std::string> present;
  for (auto& f : local) {
    f.RelPath = cleanRelativePagePath(f.RelPath);
    if (f.RelPath.empty()) continue;
    present.insert(f.RelPath);
    auto it = index.find(f.RelPath);
    if (!force && it != index.end() && remotePageFileMatches(f, *it->second))
      plan.unchanged.push_back(std::move(f));
    else
      plan.uploads.push_back(std::move(f));
  }
  if (del)
    for (const auto& [path, e] : index)
      if (!present.count(path)) plan.remoteOnly.push_back(path);  // map order is byte order
  return plan;
}

void printPagePushPlan(std::ostream& out, const pagePushPlan& plan) {
  if (plan.uploads.empty() && plan.unchanged.empty() && plan.remoteOnly.empty()) {
    out << "    No changes\n";
    return;
  }
  for (const auto& f : plan.uploads) out << "    upload " << f.RelPath << '\n';
  for (const auto& f : plan.unchanged) out << "    skip   " << f.RelPath << '\n';
  for (const auto& p : plan.remoteOnly) out << "    delete " << p << '\n';
}

// ---- the command ----

void runPagePush(const Context& ctx, const pagePushOptions& opts) {
  auto st = loadPageState(ctx, opts.target);
  requirePageConfigured(*st);
  auto cc = loadConfigAndClient(ctx);
  const api::Client& client = cc.client;
  auto& out = *ctx.out;
  const int64_t companyID = st->CompanyID;
  const int64_t pageID = st->PageID;

  out << term::stepLabel("Collecting files") << '\n';
  collectedPageFiles local = collectPageUploadFiles(ctx, opts.dir, opts.ignoreFile, opts.ignoreFileGiven);
  int64_t total = 0;
  for (const auto& f : local.files) total += f.Size;
  out << fmt::format("    {} {} file(s), {}\n", term::okLabel(), local.files.size(), formatByteCount(total));
  if (local.leftOutByDefault > 0)
    printSkip(out, fmt::format("left out {} path(s) matching {} (re-include with a \"!\" line in the ignore file)",
                               local.leftOutByDefault, kDefaultIgnoreRule));
  if (local.files.empty() && !opts.del) {
    printSkip(out, "No files to upload");
    return;
  }

  std::vector<api::PageFileEntry> remote;
  if (!(opts.force && !opts.del)) {
    out << term::stepLabel("Loading remote file manifest") << '\n';
    api::PageFileList list =
        withContext("list remote page files", [&] { return api::ListPageFiles(client, companyID, pageID, "", true); });
    remote = std::move(list.Entries);
    size_t files = std::count_if(remote.begin(), remote.end(), [](const auto& e) { return e.Type == "file"; });
    out << fmt::format("    {} {} remote file(s)\n", term::okLabel(), files);
  }

  pagePushPlan plan = planPagePush(std::move(local.files), remote, opts.force, opts.del);

  if (opts.dryRun) {
    out << term::stepLabel("Dry-run plan") << '\n';
    printPagePushPlan(out, plan);
    out << fmt::format(
        "\n{} Dry run: would upload {} file(s), skip {} unchanged file(s), and delete {} remote file(s).\n",
        term::okLabel(), plan.uploads.size(), plan.unchanged.size(), plan.remoteOnly.size());
    return;
  }

  if (!plan.uploads.empty())
    out << term::stepLabel("Uploading files to page") << '\n';
  else
    printSkip(out, "No changed files to upload");
  const size_t count = plan.uploads.size();
  for (size_t i = 0; i < count; ++i) {
    const auto& f = plan.uploads[i];
    std::unique_ptr<std::istream> in = local.root->openFile(f);
    withContext("upload " + f.RelPath,
                [&] { api::PutPageFile(client, companyID, pageID, f.RelPath, std::move(in), f.ModifiedAt); });
    out << fmt::format("    [{}/{}] {}\n", i + 1, count, f.RelPath) << std::flush;
  }

  if (opts.del) {
    if (!plan.remoteOnly.empty()) {
      out << term::stepLabel("Deleting remote-only files") << '\n';
      withContext("delete remote page files",
                  [&] { api::DeletePageFiles(client, companyID, pageID, plan.remoteOnly); });
      for (const auto& p : plan.remoteOnly) out << "    " << p << '\n';
    } else {
      printSkip(out, "No remote-only files to delete");
    }
  }

  out << fmt::format("\n{} Page {} (id={}) synchronized: {} uploaded, {} skipped, {} deleted.\n", term::okLabel(),
                     quote(st->PageName), pageID, plan.uploads.size(), plan.unchanged.size(),
                     opts.del ? plan.remoteOnly.size() : 0);
  try {
    api::Page page = api::GetPage(client, companyID, pageID);
    for (const auto& d : pageDomains(page)) out << "  https://" << d << '\n';
  } catch (const std::exception&) {
    *ctx.err << "Warning: could not load page domains: " << errorMessage(std::current_exception()) << '\n';
  }
}

std::unique_ptr<cli::Command> NewPagePushCmd() {
  auto cmd = std::make_unique<cli::Command>("push", "Upload the current directory to a Talvo Pages site");
  cmd->args = cli::ArgsRule::none();
  auto opts = std::make_shared<pagePushOptions>();
  cmd->stringFlag("dir", "", &opts->dir, "Directory to upload");
  cmd->stringFlag("ignore-file", "", &opts->ignoreFile, "Path to .talvoignore-style ignore file");
  cmd->boolFlag("force", "", &opts->force, "Upload all files even when remote size and mtime match");
  cmd->boolFlag("dry-run", "", &opts->dryRun, "Show planned uploads and deletes without changing the page");
  cmd->boolFlag("delete", "", &opts->del, "Delete remote files that are absent locally");
  addTargetFlag(*cmd, &opts->target);
  cmd->run = [opts](cli::Invocation& inv) {
    pagePushOptions o = *opts;
    o.ignoreFileGiven = inv.cmd.flagChanged("ignore-file");
    runPagePush(inv.ctx, o);
  };
  return cmd;
}

}  // namespace dz::commands::pages
