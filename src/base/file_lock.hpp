#pragma once
// An exclusive advisory lock on a lock file beside the file it guards,
// held for one read-modify-write of that file. Separate opens exclude each
// other even within one process, so threads are covered too.
#include <filesystem>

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

}  // namespace dz
