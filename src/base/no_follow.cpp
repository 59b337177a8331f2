/*
 * Walks a directory tree and opens files in it without following symbolic links below the starting
 * directory. Each step opens one name relative to the descriptor of its parent, never a longer
 * path, so a link in place of a directory makes the open fail instead of leading elsewhere. The
 * caller's starting descriptor stays open and remains the caller's. Failures are thrown as Error
 * with the path in the form the caller wants shown.
 */
#include "base/no_follow.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/strings.hpp"

namespace dz {

namespace {

[[noreturn]] void failErrno(std::string_view op, const std::string& shown, int err) {
  throw Error(fmt::format("{} {}: {}", op, shown, std::strerror(err)));
}

// Owns one descriptor and closes it on every way out, exceptions included; -1 stands for none.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Names of a directory in ascending byte order.
std::vector<std::string> sortedNames(int dirFd, const std::string& shown) {
  // Opens the directory a second time because closedir() closes the descriptor it works on, while
  // the caller still needs dirFd for its entries.
  int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) failErrno("open", shown, errno);
  DIR* d = ::fdopendir(listFd);
  if (!d) {
    // Saved first, since close() may overwrite errno.
    int e = errno;
    ::close(listFd);
    failErrno("open", shown, e);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> owned(d, ::closedir);
  std::vector<std::string> list;
  for (;;) {
    // readdir() returns null both at the end and on failure; only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) {
      if (errno != 0) failErrno("readdir", shown, errno);
      break;
    }
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") list.emplace_back(n);
  }
  std::sort(list.begin(), list.end());
  return list;
}

// Visits a directory before its contents and holds one descriptor open per level. The names are
// read in full first, so an entry that disappears before its turn ends the walk with an error.
void walkBelow(int dirFd, const std::string& relDir, const ShownPath& shown,
               const std::function<bool(const WalkEntry&)>& visit) {
  for (const auto& name : sortedNames(dirFd, shown(relDir))) {
    const std::string rel = relDir.empty() ? name : relDir + "/" + name;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) failErrno("lstat", shown(rel), errno);
    // The visitor sees links and files as well as directories; its answer matters only for a
    // directory, where false skips the contents.
    if (!visit(WalkEntry{rel, name, st}) || !S_ISDIR(st.st_mode)) continue;
    Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) failErrno("open", shown(rel), errno);
    walkBelow(sub.get(), rel, shown, visit);
  }
}

}  // namespace

void walkNoFollow(int dirFd, const ShownPath& shown, const std::function<bool(const WalkEntry&)>& visit) {
  walkBelow(dirFd, "", shown, visit);
}

std::unique_ptr<FdStream> openRegularBelow(int dirFd, const std::string& rel, const std::string& shown) {
  const auto parts = split(rel, '/');
  Fd owned(-1);
  int dir = dirFd;
  // Opens all parts but the last. For "a/b/c.txt" that is "a", then "b" inside it, and reset()
  // closes "a" once "b" is open.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) failErrno("open", shown, errno);
    owned.reset(next);
    dir = next;
  }
  // Non-blocking so that a pipe put in the file's place cannot stall us.
  Fd fd(::openat(dir, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) failErrno("open", shown, errno);
  struct stat st {};
  // Asks the open descriptor rather than the name, so the type checked belongs to the very file
  // that will be read.
  if (::fstat(fd.get(), &st) != 0) failErrno("open", shown, errno);
  if (!S_ISREG(st.st_mode)) throw Error(fmt::format("open {}: not a regular file", shown));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // release() keeps the local guard from closing the descriptor the stream now uses.
  return std::make_unique<FdStream>(fd.release());
}

}  // namespace dz
