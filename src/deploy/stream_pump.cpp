#include "deploy/stream_pump.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/error.hpp"

namespace dz::deploy {

namespace {

using Steady = std::chrono::steady_clock;

constexpr size_t kChunk = 256 * 1024;
// What lies between the stages: enough for the sender never to wait on a
// producer that keeps up, little enough to keep memory flat.
constexpr int kSocketBuffer = 1 << 20;
// A stretch is judged once this much of the source went into the
// compressor and this much came out on the wire. Judging starts after
// what the connection's buffers take in at once (the channel's window and
// the kernel's), which would make a slow link look fast.
constexpr uint64_t kWindowSource = 8 << 20;
constexpr uint64_t kWindowWire = 4 << 20;
constexpr uint64_t kWarmUpWire = 4 << 20;
// What is held back while the link is measured.
constexpr size_t kFirstStretch = 2 << 20;

// Thrown inside the producer when the sender's end is gone.
struct Abandoned {};

std::string errnoText() { return std::strerror(errno); }

}  // namespace

StreamPump::StreamPump(std::unique_ptr<StreamCompressor> compressor, ChunkFunc onChunk, bool awaitLink)
    : compressor_(std::move(compressor)), onChunk_(std::move(onChunk)), awaitLink_(awaitLink) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw Error("image stream: " + errnoText());
  producer_ = fds[0];
  sender_ = fds[1];
  ::setsockopt(producer_, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
}

StreamPump::~StreamPump() { stop(); }

ByteSource StreamPump::interruptible(int fd, ByteSource read) const {
  return [fd, gone = producer_, read = std::move(read)](char* buf, size_t size) {
    for (;;) {
      // The producer's end reports a hang-up once the sender's is closed.
      pollfd p[2] = {{fd, POLLIN, 0}, {gone, 0, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        throw Error("image stream: poll: " + errnoText());
      }
      if (p[1].revents != 0) throw Abandoned{};
      if (p[0].revents != 0) return read(buf, size);
    }
  };
}

void StreamPump::start(ByteSource source) {
  if (thread_.joinable() || producer_ < 0) throw Error("image stream: already started");
  thread_ = std::thread([this, source = std::move(source)] { produce(source); });
}

void StreamPump::linkMeasured(double bytesPerSecond) {
  std::lock_guard lock(linkMu_);
  linkRate_ = std::max(bytesPerSecond, 0.0);
  linkKnown_.notify_all();
}

double StreamPump::awaitLinkRate() {
  std::unique_lock lock(linkMu_);
  linkKnown_.wait(lock, [this] { return linkRate_ >= 0 || stopping_; });
  if (linkRate_ < 0) throw Abandoned{};
  return linkRate_;
}

StreamPump::Outcome StreamPump::stop() {
  {
    std::lock_guard lock(linkMu_);
    stopping_ = true;
    linkKnown_.notify_all();
  }
  if (sender_ >= 0) {
    ::close(sender_);
    sender_ = -1;
  }
  if (thread_.joinable()) thread_.join();
  if (producer_ >= 0) {  // never started
    ::close(producer_);
    producer_ = -1;
  }
  return outcome_;
}

void StreamPump::send(const std::string& data) const {
  for (size_t off = 0; off < data.size();) {
    // MSG_NOSIGNAL: a closed sender's end is an error here, not SIGPIPE.
    const ssize_t n = ::send(producer_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      throw Abandoned{};
    } else if (n < 0 && errno != EINTR) {
      throw Error("image stream: " + errnoText());
    }
  }
}

void StreamPump::judge(std::string& out) {
  const uint64_t wire = meter_.written.load(std::memory_order_relaxed);
  if (wire < kWarmUpWire) return restartWindow();
  if (window_.sourceBytes < kWindowSource) return;
  if (wire - wireAtStart_ < kWindowWire) return;
  const int64_t holding = meter_.holdingNanos.load(std::memory_order_relaxed);
  const StreamCompressor::Progress compressed = compressor_->progress();
  window_.wireBytes = wire - wireAtStart_;
  window_.holding = std::chrono::nanoseconds(holding - holdingAtStart_);
  window_.compressed = {compressed.in - compressedAtStart_.in, compressed.out - compressedAtStart_.out};
  switch (judgeWindow(window_)) {
    case WindowVerdict::TooFewFigures:
      return;  // the stretch grows until there are
    case WindowVerdict::Store:
      compressor_->storeOnly(out);
      stored_ = true;
      break;
    case WindowVerdict::Compress:
      break;
  }
  restartWindow();
}

void StreamPump::countReading(Steady::duration took) {
  // The wait for the first byte is the source starting (the engine looks
  // the image up), not its rate.
  if (sourceStarted_) window_.reading += took;
  sourceStarted_ = true;
}

void StreamPump::restartWindow() {
  window_ = {};
  wireAtStart_ = meter_.written.load(std::memory_order_relaxed);
  holdingAtStart_ = meter_.holdingNanos.load(std::memory_order_relaxed);
  if (compressor_) compressedAtStart_ = compressor_->progress();
}

// The first stretch, read and compressed while the link is measured, goes
// out compressed, or as it was read with no compressor from then on.
// Returns whether the source ended within it.
bool StreamPump::startStream(const ByteSource& source, std::string& in) {
  std::string raw, packed;
  raw.reserve(kFirstStretch + in.size());
  bool ended = false;
  while (!ended && raw.size() < kFirstStretch) {
    const auto started = Steady::now();
    const size_t n = source(in.data(), in.size());
    const auto read = Steady::now();
    ended = n == 0;
    raw.append(in.data(), n);
    compressor_->compress({in.data(), n}, ended, packed);
    window_.sourceBytes += n;
    countReading(read - started);
    window_.compressing += Steady::now() - read;
  }
  if (!ended) {
    const double rate = awaitLinkRate();
    StreamWindow w = window_;
    w.compressed = compressor_->progress();
    // The probe's figures, as if the sender had held that much data.
    w.wireBytes = kFirstStretch;
    if (rate > 0) w.holding = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * kFirstStretch / rate) + 1);
    if (judgeWindow(w) == WindowVerdict::Store) {
      compressor_.reset();
      stored_ = true;
      packed.swap(raw);
    }
  }
  send(packed);
  if (onChunk_) onChunk_(meter_.written.load(std::memory_order_relaxed), ended);
  restartWindow();
  return ended;
}

void StreamPump::produce(const ByteSource& source) {
  try {
    std::string in(kChunk, '\0'), out;
    bool ended = compressor_ && awaitLink_ && startStream(source, in);
    while (!ended) {
      out.clear();
      const auto started = Steady::now();
      const size_t n = source(in.data(), in.size());
      ended = n == 0;
      if (!compressor_) {
        out.assign(in.data(), n);
      } else {
        const auto read = Steady::now();
        compressor_->compress({in.data(), n}, ended, out);
        if (!stored_ && !ended) {
          window_.sourceBytes += n;
          countReading(read - started);
          window_.compressing += Steady::now() - read;
          judge(out);
        }
      }
      send(out);
      if (onChunk_) onChunk_(meter_.written.load(std::memory_order_relaxed), ended);
    }
    outcome_ = Outcome::Finished;
  } catch (const Abandoned&) {
    outcome_ = Outcome::Abandoned;
  } catch (...) {
    error_ = std::current_exception();
    outcome_ = Outcome::Failed;
  }
  // The sender sees the end of the stream.
  ::close(producer_);
  producer_ = -1;
}

}  // namespace dz::deploy
