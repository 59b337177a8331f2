#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/atomic_file.hpp"

namespace dz {

FileLock::FileLock(const std::filesystem::path& guarded, bool removeWhenDone) : remove_(removeWhenDone) {
  path_ = guarded;
  path_ += ".lock";
  for (;;) {
    // Never through a link: a planted link could create files elsewhere.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throwErrno("open", path_, errno);
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      const int err = errno;
      if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) return;  // unlocked, as without this class
      ::close(fd_);
      fd_ = -1;
      throwErrno("lock", path_, err);
    }
    locked_ = true;
    if (!remove_) return;
    // The holder before us may have removed the file after we opened it;
    // then the lock we hold guards nothing and we start again.
    struct stat held {
    }, current{};
    if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
        held.st_ino == current.st_ino)
      return;
    ::close(fd_);
    fd_ = -1;
    locked_ = false;
  }
}

FileLock::~FileLock() {
  if (remove_ && locked_) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string readHolder(int fd) {
  char buf[512];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  std::string text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

RunLockBusy::RunLockBusy(const std::filesystem::path& path, std::string holder)
    : Error(path.string() + " is held" + (holder.empty() ? std::string() : " by " + holder)),
      holder_(std::move(holder)) {}

RunLock::RunLock(const std::filesystem::path& path, const std::string& what) : path_(path) {
  for (;;) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      const int err = errno;
      if (err == ELOOP) throw Error("refusing to write " + path_.string() + ": it is a symbolic link");
      throwErrno("open", path_, err);
    }
    struct stat held {};
    if (::fstat(fd_, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      throw Error("refusing to write " + path_.string() + ": not a regular file");
    }
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      const int err = errno;
      if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) return;  // no locks here: nothing is excluded
      std::string holder = err == EWOULDBLOCK ? readHolder(fd_) : std::string();
      ::close(fd_);
      fd_ = -1;
      if (err == EWOULDBLOCK) throw RunLockBusy(path_, holder);
      throwErrno("lock", path_, err);
    }
    // A holder that just ended may have removed the file after we opened
    // it; the lock then guards nothing and we start again.
    struct stat current {};
    if (::lstat(path_.c_str(), &current) == 0 && current.st_dev == held.st_dev && current.st_ino == held.st_ino) break;
    ::close(fd_);
    fd_ = -1;
  }
  const std::string record = "process " + std::to_string(::getpid()) + ": " + what + "\n";
  if (::ftruncate(fd_, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd_, record.data(), record.size(), 0);
  }
}

RunLock::~RunLock() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace dz
