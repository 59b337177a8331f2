#include "deploy/transfer_progress.hpp"

#include "base/units.hpp"

namespace dz::deploy {

namespace {
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
}

TransferProgress::TransferProgress(const Context& ctx)
    : ctx_(ctx), enabled_(ctx.stderrIsTerminal()), start_(ctx.clock->monotonic()) {}

TransferProgress::~TransferProgress() {
  try {
    clear();
  } catch (...) {
  }
}

std::string TransferProgress::line(uint64_t bytes, std::chrono::nanoseconds elapsed) {
  std::string text = "    Sending image: " + formatByteCount(static_cast<int64_t>(bytes));
  const double secs = std::chrono::duration<double>(elapsed).count();
  if (secs >= 0.001) text += ", " + formatByteCount(static_cast<int64_t>(static_cast<double>(bytes) / secs)) + "/s";
  return text + ", " + formatRoundedSeconds(elapsed);
}

void TransferProgress::update(uint64_t total) {
  if (!enabled_) return;
  const auto now = ctx_.clock->monotonic();
  if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  drawn_ = true;
  shown_ = true;
  *ctx_.err << "\r" << line(total, now - start_) << "\x1b[K" << std::flush;
}

void TransferProgress::clear() {
  if (!shown_) return;
  shown_ = false;
  *ctx_.err << "\r\x1b[K" << std::flush;
}

}  // namespace dz::deploy
