#pragma once
// The progress line of an image stream: one line on standard error,
// rewritten in place at most four times a second (bytes sent, rate, time
// so far) and cleared when the stream ends. Shown only when standard error
// is a terminal, so redirected output stays exactly the command's lines.
#include <chrono>
#include <cstdint>
#include <string>

#include "base/context.hpp"

namespace dz::deploy {

class TransferProgress {
 public:
  explicit TransferProgress(const Context& ctx);
  ~TransferProgress();  // clears a line still shown
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  bool enabled() const { return enabled_; }
  // Records that `total` bytes have gone out; redraws when due.
  void update(uint64_t total);
  // Removes the line (before other output is written to the terminal, and
  // at the end). The next update draws it again.
  void clear();

  // "    Sending image: 1.5 MiB, 512.0 KiB/s, 3s".
  static std::string line(uint64_t bytes, std::chrono::nanoseconds elapsed);

 private:
  const Context& ctx_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_{};
  bool drawn_ = false;
};

}  // namespace dz::deploy
