/*
 * A thread copies the stream into a spool file until the limit, the stream's end, an error or
 * stop(). read() ends that thread for good, gives out the spooled bytes, and then reports the
 * stored error or the end, or passes on to rest_. The join in stop() is what lets read() use
 * ended_ and failure_ without a lock.
 */
#include "deploy/read_ahead.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace dz::deploy {

namespace {

constexpr size_t kChunk = 256 * 1024;

void writeAll(int fd, const char* data, size_t size, uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(std::string("read ahead: ") + std::strerror(errno));
    data += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
}

}  // namespace

ReadAhead::ReadAhead(int fd, std::function<size_t(char*, size_t)> rest, const std::filesystem::path& dir,
                     uint64_t limit)
    : fd_(fd), rest_(std::move(rest)), limit_(limit) {
  // Without a thread nothing is spooled, and read() goes straight to rest_.
  if (fd_ < 0 || limit_ == 0) return;
  // An unnamed file: nothing is left behind, whatever ends the process.
  spool_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (spool_ < 0) return;
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    ::close(spool_);
    spool_ = -1;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
  stop();
  if (spool_ >= 0) ::close(spool_);
  if (wake_ >= 0) ::close(wake_);
}

void ReadAhead::run() {
  std::vector<char> buf(kChunk);
  try {
    while (spooled_ < limit_) {
      // Waiting on wake_ as well lets stop() get through while the stream is silent.
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        throw Error(std::string("read ahead: ") + std::strerror(errno));
      }
      // Data still waiting stays in the stream for rest_.
      if (p[1].revents) return;
      if (!p[0].revents) continue;
      // With 100 bytes left to the limit, at most 100 are taken.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), limit_ - spooled_));
      const ssize_t n = ::read(fd_, buf.data(), want);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) throw Error(std::string("read image stream: ") + std::strerror(errno));
      if (n == 0) {
        ended_ = true;
        return;
      }
      writeAll(spool_, buf.data(), static_cast<size_t>(n), spooled_);
      // Counted only once written, so read() never expects bytes that the file lacks.
      spooled_ += static_cast<uint64_t>(n);
    }
  } catch (...) {
    failure_ = std::current_exception();
  }
}

void ReadAhead::stop() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  thread_.join();
}

size_t ReadAhead::read(char* buf, size_t size) {
  stop();
  if (given_ < spooled_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, spooled_ - given_));
    for (;;) {
      const ssize_t n = ::pread(spool_, buf, want, static_cast<off_t>(given_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Error(std::string("read ahead: ") + (n < 0 ? std::strerror(errno) : "file shrank"));
      given_ += static_cast<uint64_t>(n);
      return static_cast<size_t>(n);
    }
  }
  // Reached only when the spooled bytes are used up, so data read before an error still arrives.
  if (failure_) std::rethrow_exception(failure_);
  if (ended_) return 0;
  return rest_(buf, size);
}

}  // namespace dz::deploy
