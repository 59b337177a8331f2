#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.hpp"

namespace dz {

FileLock::FileLock(const std::filesystem::path& guarded) {
  std::filesystem::path lockPath = guarded;
  lockPath += ".lock";
  // Never through a link: a planted link could create files elsewhere.
  fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) throwErrno("open", lockPath, errno);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) break;
    const int err = errno;
    ::close(fd_);
    throwErrno("lock", lockPath, err);
  }
}

FileLock::~FileLock() { ::close(fd_); }

}  // namespace dz
