#include "deploy/stream_pump.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
// compressor and this much came out on the wire. The first stretch must
// outgrow what the connection's buffers take in at once (the channel's
// window and the kernel's), or a slow link would look fast.
constexpr uint64_t kWindowSource = 8 << 20;
constexpr uint64_t kWindowWire = 4 << 20;

// Thrown inside the producer when the sender's end is gone.
struct Abandoned {};

std::string errnoText() { return std::strerror(errno); }

}  // namespace

StreamPump::StreamPump(std::unique_ptr<StreamCompressor> compressor, ChunkFunc onChunk)
    : compressor_(std::move(compressor)), onChunk_(std::move(onChunk)) {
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

StreamPump::Outcome StreamPump::stop() {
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
  if (window_.sourceBytes < kWindowSource) return;
  const uint64_t wire = meter_.written.load(std::memory_order_relaxed);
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
  window_ = {};
  wireAtStart_ = wire;
  holdingAtStart_ = holding;
  compressedAtStart_ = compressed;
}

void StreamPump::produce(const ByteSource& source) {
  try {
    std::string in(kChunk, '\0'), out;
    for (bool ended = false; !ended;) {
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
          window_.reading += read - started;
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
