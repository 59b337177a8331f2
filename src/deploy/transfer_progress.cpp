/*
 * Turns byte counts and elapsed time into progress text. Each update passes a time check before
 * line() builds the text, which goes to show() on a terminal or out as a plain line otherwise.
 * loading() ends the updates for good, and clear() erases only what show() drew.
 */
#include "deploy/transfer_progress.hpp"

#include <algorithm>

#include "base/units.hpp"

namespace dz::deploy {

namespace {
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// Off a terminal: a line at most this often, the first after as long.
constexpr auto kLogEvery = std::chrono::seconds(10);
constexpr const char* kLoading = "    Loading on the stack...";

std::string rate(uint64_t bytes, std::chrono::nanoseconds elapsed) {
  const double secs = std::chrono::duration<double>(elapsed).count();
  // Leaves the rate out when almost no time has passed, which also avoids dividing by zero.
  if (secs < 0.001) return "";
  return ", " + formatByteCount(static_cast<int64_t>(static_cast<double>(bytes) / secs)) + "/s";
}
}  // namespace

TransferProgress::TransferProgress(const Context& ctx, uint64_t total)
    : ctx_(ctx), enabled_(ctx.stderrIsTerminal()), total_(total), start_(ctx.clock->monotonic()) {}

TransferProgress::~TransferProgress() {
  // An exception leaving a destructor would end the program.
  try {
    clear();
  } catch (...) {
  }
}

std::string TransferProgress::line(uint64_t bytes, std::chrono::nanoseconds elapsed) {
  return "    Sending image: " + formatByteCount(static_cast<int64_t>(bytes)) + rate(bytes, elapsed) + ", " +
         formatRoundedSeconds(elapsed);
}

std::string TransferProgress::line(uint64_t done, uint64_t sent, uint64_t total, std::chrono::nanoseconds elapsed) {
  if (total == 0) return line(sent, elapsed);
  // The archive is a little larger than the image; the share stops short
  // of 100 until the stream ends.
  done = std::min(done, total);
  const int percent = static_cast<int>(std::min<uint64_t>(99, done * 100 / total));
  std::string text = "    Sending image: " + formatByteCount(static_cast<int64_t>(sent)) + " sent, " +
                     std::to_string(percent) + "% of " + formatByteCount(static_cast<int64_t>(total)) +
                     rate(sent, elapsed);
  const double secs = std::chrono::duration<double>(elapsed).count();
  if (done > 0 && secs >= 1) {
    // Assumes the rest goes at the average pace of done, not sent: 100 of 400 bytes in 10 s gives
    // 10 * 300 / 100 = 30 s. The clamp on done keeps total - done from wrapping.
    const double left = secs * static_cast<double>(total - done) / static_cast<double>(done);
    text += ", " +
            formatRoundedSeconds(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(left))) +
            " left";
  }
  return text;
}

void TransferProgress::update(uint64_t done, uint64_t sent) {
  if (loading_) return;
  const auto now = ctx_.clock->monotonic();
  if (!enabled_) {
    // Plain lines only for long transfers, one per kLogEvery.
    if (now - (drawn_ ? lastDraw_ : start_) < kLogEvery) return;
    lastDraw_ = now;
    drawn_ = true;
    *ctx_.err << line(done, sent, total_, now - start_) << "\n" << std::flush;
    return;
  }
  // The first update draws at once. clear() leaves lastDraw_ alone, so a redraw after it may still
  // wait out the interval.
  if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  drawn_ = true;
  show(line(done, sent, total_, now - start_));
}

void TransferProgress::loading() {
  if (loading_) return;
  loading_ = true;
  if (enabled_) show(kLoading);
}

// The escape code erases what a longer previous text left behind.
void TransferProgress::show(const std::string& text) {
  shown_ = true;
  *ctx_.err << "\r" << text << "\x1b[K" << std::flush;
}

void TransferProgress::clear() {
  if (!shown_) return;
  shown_ = false;
  *ctx_.err << "\r\x1b[K" << std::flush;
}

}  // namespace dz::deploy
