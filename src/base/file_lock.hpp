#pragma once
// An exclusive advisory lock on a lock file beside the file it guards,
// held for one read-modify-write of that file. Separate opens exclude each
// other even within one process, so threads are covered too.
#include <filesystem>

namespace dz {

class FileLock {
 public:
  // Locks "<guarded>.lock", creating it when missing; waits for the
  // holder. On file systems without locks nothing is locked.
  explicit FileLock(const std::filesystem::path& guarded);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace dz
