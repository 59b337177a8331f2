#pragma once
// The progress of an image stream, on standard error. On a terminal: one
// line rewritten in place at most four times a second (what was sent,
// the share of the image done, rate, time left), then "Loading on the
// stack..." while the engine there unpacks, cleared when the stream ends.
// Off a terminal, long transfers get a plain line at most every 10 s, so
// CI logs show the push moving; short ones print nothing.
#include <chrono>
#include <cstdint>
#include <string>

#include "base/context.hpp"

namespace dz::deploy {

class TransferProgress {
 public:
  // `total`: the image's size, or 0 when it is not known (the line then
  // shows only what was sent).
  explicit TransferProgress(const Context& ctx, uint64_t total = 0);
  ~TransferProgress();  // clears a line still shown
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  bool enabled() const { return enabled_; }
  // Records that `sent` bytes have gone out; redraws when due.
  void update(uint64_t sent) { update(sent, sent); }
  // The same, with `done` bytes of the image's archive handled (sent, or
  // left out because the stack has them).
  void update(uint64_t done, uint64_t sent);
  // The whole stream is out; the stack's engine is still loading it.
  void loading();
  // Removes the line (before other output is written to the terminal, and
  // at the end). The next update draws it again.
  void clear();

  // "    Sending image: 1.5 MiB, 512.0 KiB/s, 3s".
  static std::string line(uint64_t bytes, std::chrono::nanoseconds elapsed);
  // "    Sending image: 1.5 MiB sent, 40% of 288.4 MiB, 512.0 KiB/s, 1m4s left".
  static std::string line(uint64_t done, uint64_t sent, uint64_t total, std::chrono::nanoseconds elapsed);

 private:
  void show(const std::string& text);

  const Context& ctx_;
  bool enabled_;  // standard error is a terminal
  uint64_t total_;
  bool shown_ = false;
  bool loading_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_{};
  bool drawn_ = false;
};

}  // namespace dz::deploy
