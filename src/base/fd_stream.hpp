#pragma once
// An input stream over an open file descriptor, which it owns and closes.
// Large reads go straight into the caller's buffer, so memory use does not
// grow with the file. A read error puts the stream in its bad state (the
// caller sees a short, failed read, never silently truncated data).
#include <istream>
#include <streambuf>

namespace dz {

class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}
  ~FdBuf() override;
  FdBuf(const FdBuf&) = delete;
  FdBuf& operator=(const FdBuf&) = delete;

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* s, std::streamsize count) override;

 private:
  size_t readSome(char* dst, size_t n);

  int fd_;
  char small_[4096];
};

class FdStream : public std::istream {
 public:
  // Takes `fd` over.
  explicit FdStream(int fd) : std::istream(nullptr), buf_(fd) { rdbuf(&buf_); }

 private:
  FdBuf buf_;
};

}  // namespace dz
