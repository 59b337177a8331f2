#pragma once
// Reading a stream ahead of its consumer, into an unnamed temporary file,
// while the consumer is still getting ready (an image's save runs while the
// stack machine is reached and asked what it holds). What was read ahead
// is then given out first, followed by the rest of the stream as it comes.
//
// The file is bounded; when it is full (or no such file can be made) the
// stream simply waits for its consumer, as it would have without this.
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <thread>

namespace dz::deploy {

class ReadAhead {
 public:
  // Starts reading `fd` (which stays owned by the caller) into a file in
  // `dir` of at most `limit` bytes. `rest` reads the stream once what was
  // read ahead is given out (0 at its end).
  ReadAhead(int fd, std::function<size_t(char*, size_t)> rest, const std::filesystem::path& dir, uint64_t limit);
  ~ReadAhead();  // stops reading ahead and joins
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Stops reading ahead; needed before read(), and safe to call again.
  void stop();
  // Up to `size` bytes of the stream, from the file first; 0 at its end.
  // A read error met while reading ahead is thrown once the file is given
  // out.
  size_t read(char* buf, size_t size);
  // Bytes read ahead.
  uint64_t readAhead() const { return spooled_.load(); }

 private:
  void run();

  int fd_;
  std::function<size_t(char*, size_t)> rest_;
  uint64_t limit_;
  int spool_ = -1;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<uint64_t> spooled_{0};  // grows on the thread until it is joined
  uint64_t given_ = 0;
  bool ended_ = false;  // the stream's end was reached while reading ahead
  std::exception_ptr failure_;
};

}  // namespace dz::deploy
