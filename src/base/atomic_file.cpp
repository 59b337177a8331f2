#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.hpp"

namespace fs = std::filesystem;

namespace dz {

void throwErrno(std::string_view op, const fs::path& path, int err) {
  std::string msg(op);
  msg += " ";
  msg += path.string();
  msg += ": ";
  msg += std::strerror(err);
  throw Error(msg);
}

namespace {

// Follows symbolic links so that the file behind a link is replaced.
fs::path resolveLinks(const fs::path& target) {
  fs::path p = target;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return p;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

std::string uniqueSuffix(std::string_view prefix) {
  unsigned char buf[6];
  randombytes_buf(buf, sizeof buf);
  std::string s(prefix.empty() ? ".tmp" : prefix);
  s += '-';
  static const char hex[] = "0123456789abcdef";
  for (unsigned char b : buf) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

void writeAll(int fd, std::string_view data, const fs::path& tmp) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("write", tmp, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Creates the temporary file exclusively and without following a link, so
// a stale or planted file of that name is never written through.
int openTemp(const fs::path& tmp, mode_t mode) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::open(tmp.c_str(), flags, mode);
  if (fd < 0) throwErrno("open", tmp, errno);
  return fd;
}

// Makes the rename itself durable; failures only weaken durability.
void syncDir(const fs::path& file) {
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void writeFileAtomic(const fs::path& target, std::string_view data, const AtomicWriteOptions& opts) {
  if (sodium_init() < 0) throw Error("initialise random source");
  const fs::path real = resolveLinks(target);
  fs::path tmp = real;
  tmp += uniqueSuffix(opts.tempSuffix);

  auto mode = static_cast<mode_t>(opts.mode);
  if (opts.keepExistingMode) {
    struct stat st {};
    if (::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  int fd = openTemp(tmp, mode);
  try {
    writeAll(fd, data, tmp);
    // The umask may have narrowed the mode; state files must be exact.
    if (::fchmod(fd, mode) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP) throwErrno("chmod", tmp, errno);
    if (::fsync(fd) != 0 && errno != EINVAL) throwErrno("sync", tmp, errno);
    if (::close(fd) != 0) {
      fd = -1;
      throwErrno("close", tmp, errno);
    }
    fd = -1;
    if (::rename(tmp.c_str(), real.c_str()) != 0) throwErrno("rename", tmp, errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  syncDir(real);
}

void requireLinkWithin(const fs::path& target, const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(target, ec))) return;
  const fs::path base = fs::weakly_canonical(fs::absolute(dir.empty() ? fs::path(".") : dir), ec);
  if (!ec) {
    const fs::path dest = fs::weakly_canonical(fs::absolute(resolveLinks(target)), ec);
    const fs::path rel = dest.lexically_relative(base);
    if (!ec && !rel.empty() && *rel.begin() != "..") return;
    if (!ec)
      throw Error("refusing to write through " + target.string() + ": it is a symbolic link to " + dest.string() +
                  ", outside " + base.string());
  }
  throw Error("refusing to write through " + target.string() + ": it is a symbolic link that cannot be resolved");
}

bool readFileIfExists(const fs::path& path, std::string& out) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; only
  // regular files are read after that.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throwErrno("open", path, errno);
  }
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    throwErrno(op, path, err);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("stat", errno);
  if (S_ISDIR(st.st_mode)) fail("read", EISDIR);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error("read " + path.string() + ": not a regular file");
  }
  auto tooLarge = [&] {
    ::close(fd);
    throw Error("read " + path.string() + ": larger than " + std::to_string(kMaxReadFileSize >> 20) + " MiB");
  };
  if (static_cast<uint64_t>(st.st_size) > kMaxReadFileSize) tooLarge();
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", errno);
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<size_t>(n) > kMaxReadFileSize) tooLarge();
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string readFile(const fs::path& path) {
  std::string out;
  if (!readFileIfExists(path, out)) throwErrno("open", path, ENOENT);
  return out;
}

}  // namespace dz
