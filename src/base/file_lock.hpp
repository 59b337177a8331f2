#pragma once
// An exclusive advisory lock on a lock file beside the file it guards,
// held for one read-modify-write of that file. Separate opens exclude each
// other even within one process, so threads are covered too.
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace dz {

class FileLock {
 public:
  // Locks "<guarded>.lock", creating it when missing; waits for the
  // holder. On file systems without locks nothing is locked. With
  // `removeWhenDone` the lock file exists only while it is held (for
  // project directories, where a lasting file would show up in the
  // user's tree); waiters then make sure they locked the file that is
  // still in place.
  explicit FileLock(const std::filesystem::path& guarded, bool removeWhenDone = false);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  std::filesystem::path path_;
  bool remove_ = false;
  bool locked_ = false;
  int fd_ = -1;
};

// An exclusive lock held for a whole operation (a push of a project), which
// a second one does not wait for: it fails at once and names the holder.
// The lock file holds the holder's process ID and what it does; it exists
// only while held (a holder that died leaves a file nobody holds, which the
// next operation takes over), and is never opened through a link.
class RunLock {
 public:
  // Locks `path`, creating it, and records `what` in it. Throws
  // RunLockBusy when another process holds it; other failures (a link in
  // place of the file) throw Error naming the file.
  RunLock(const std::filesystem::path& path, const std::string& what);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// The lock is held: `holder()` is what the holder recorded ("process 123:
// push of target \"default\""), or empty when it wrote nothing yet.
class RunLockBusy : public Error {
 public:
  RunLockBusy(const std::filesystem::path& path, std::string holder);
  const std::string& holder() const noexcept { return holder_; }

 private:
  std::string holder_;
};

}  // namespace dz
