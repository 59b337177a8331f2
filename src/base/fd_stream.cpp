#include "base/fd_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.hpp"

namespace dz {

FdBuf::~FdBuf() { ::close(fd_); }

FdBuf::int_type FdBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  size_t n = readSome(small_, sizeof small_);
  if (n == 0) return traits_type::eof();
  setg(small_, small_, small_ + n);
  return traits_type::to_int_type(*gptr());
}

std::streamsize FdBuf::xsgetn(char* s, std::streamsize count) {
  std::streamsize got = 0;
  if (std::streamsize avail = egptr() - gptr(); avail > 0) {
    got = std::min(avail, count);
    std::memcpy(s, gptr(), static_cast<size_t>(got));
    gbump(static_cast<int>(got));
  }
  while (got < count) {
    size_t n = readSome(s + got, static_cast<size_t>(count - got));
    if (n == 0) break;
    got += static_cast<std::streamsize>(n);
  }
  return got;
}

// A read error becomes an exception, which the stream turns into its bad
// state, so an upload is aborted instead of sent short.
size_t FdBuf::readSome(char* dst, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, dst, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) throw Error(std::string("read: ") + std::strerror(errno));
  }
}

}  // namespace dz
