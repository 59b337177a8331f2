#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace dz
