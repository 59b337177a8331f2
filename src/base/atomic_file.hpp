#pragma once
// Every file the program writes goes through here: the bytes go to a
// temporary file beside the target, which then replaces the target in one
// rename, so a crash or a full disk never leaves a half-written file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace dz {

struct AtomicWriteOptions {
  // Permissions of the new file.
  std::filesystem::perms mode = std::filesystem::perms(0644);
  // Temporary name: "<target><suffix>-<random>" (suffix ".tmp" when
  // empty). The random part is
  // always there: a fixed name would be shared by parallel writers, and one
  // would rename or delete the other's half-written file.
  std::string tempSuffix;
  // Keep the permissions of the file being replaced, as an in-place write
  // would; `mode` then applies only when the file is new.
  bool keepExistingMode = false;
};

// Writes `data` to `target` through a temporary file and a rename. When
// `target` is a symbolic link, the file it points to is replaced and the
// link stays. On failure the temporary file is removed and the target is
// left as it was. Throws dz::Error with the system's reason.
void writeFileAtomic(const std::filesystem::path& target, std::string_view data, const AtomicWriteOptions& opts = {});

// Throws, naming the link, when `target` is a symbolic link whose file lies
// outside `dir`; nothing when it is no link. For files inside a project,
// which a cloned repository could point at one of the user's own files.
void requireLinkWithin(const std::filesystem::path& target, const std::filesystem::path& dir);

// The largest file readFileIfExists() reads: the program's own files are
// far smaller, and a link to a device must not fill the memory.
inline constexpr std::uint64_t kMaxReadFileSize = std::uint64_t{32} << 20;

// Reads a whole regular file. Returns false when it does not exist; throws
// on any other failure, for anything but a regular file (a FIFO, a device)
// and for a file over kMaxReadFileSize.
bool readFileIfExists(const std::filesystem::path& path, std::string& out);

// Reads a whole file; throws (with "no such file or directory" when absent).
std::string readFile(const std::filesystem::path& path);

// "open <path>: <strerror>" style error for errno values.
[[noreturn]] void throwErrno(std::string_view op, const std::filesystem::path& path, int err);

}  // namespace dz
