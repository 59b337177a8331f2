#include "deploy/stream_compress.hpp"

#include <zlib.h>
// For ZSTD_getFrameProgression, in the library since 1.3 (its advanced part).
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "base/error.hpp"

namespace dz::deploy {

namespace {

// zstd's level 3 compresses a few hundred MB/s on one thread, more where
// the library has workers.
constexpr int kZstdLevel = 3;
constexpr int kZstdWorkers = 3;
class ZstdCompressor : public StreamCompressor {
 public:
  ZstdCompressor() : cctx_(ZSTD_createCCtx()) {
    if (!cctx_) throw Error("compress: zstd: out of memory");
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, kZstdLevel);
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // Without thread support in the library this fails and zstd runs on
    // the calling thread.
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_nbWorkers, std::clamp(cores / 2, 0, kZstdWorkers));
  }
  ~ZstdCompressor() override { ZSTD_freeCCtx(cctx_); }

  Progress progress() const override {
    const ZSTD_frameProgression p = ZSTD_getFrameProgression(cctx_);
    return {before_.in + p.consumed, before_.out + p.produced};
  }

  void storeOnly(std::string& out) override {
    // The level of a frame under way stays as it is on the calling thread
    // (Debian's static library has no workers), so this frame ends and the
    // rest goes in a frame of the fastest level, whose blocks are nearly
    // all stored and whose literals are not entropy coded. Frames one
    // after the other read as one stream.
    compress({}, true, out);
    before_ = progress();
    ZSTD_CCtx_reset(cctx_, ZSTD_reset_session_only);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, ZSTD_minCLevel());
  }

  void compress(std::string_view in, bool end, std::string& out) override {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    const ZSTD_EndDirective mode = end ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      const size_t at = out.size();
      out.resize(at + ZSTD_CStreamOutSize());
      ZSTD_outBuffer output{out.data() + at, ZSTD_CStreamOutSize(), 0};
      const size_t left = ZSTD_compressStream2(cctx_, &output, &input, mode);
      if (ZSTD_isError(left)) throw Error(std::string("compress: zstd: ") + ZSTD_getErrorName(left));
      out.resize(at + output.pos);
      if (end ? left == 0 : input.pos == input.size) break;
    }
  }

 private:
  ZSTD_CCtx* cctx_;
  Progress before_;  // of the frames already ended
};

class GzipCompressor : public StreamCompressor {
 public:
  GzipCompressor() {
    // 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&z_, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Error("compress: gzip: cannot start");
  }
  ~GzipCompressor() override { deflateEnd(&z_); }

  Progress progress() const override { return {z_.total_in, z_.total_out}; }

  void compress(std::string_view in, bool end, std::string& out) override {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char buf[65536];
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      const int rc = deflate(&z_, end ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw Error("compress: gzip: stream error");
      out.append(buf, sizeof buf - z_.avail_out);
      if (end ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) break;
    }
  }

  void storeOnly(std::string& out) override {
    // Level 0 writes stored blocks; the change first flushes what was
    // compressed so far.
    char buf[65536];
    int rc;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      rc = deflateParams(&z_, 0, Z_DEFAULT_STRATEGY);
      out.append(buf, sizeof buf - z_.avail_out);
    } while (rc == Z_BUF_ERROR && z_.avail_out == 0);
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw Error("compress: gzip: cannot change level");
  }

 private:
  z_stream z_{};
};

}  // namespace

// Reading and compressing share the producer's thread, sending has its
// own, so the stream moves at the slower of the two. Compressing, the
// producer gives P = bytes / (reading + compressing) of the image a
// second and the link takes W·R (W: its rate in wire bytes while it has
// data, R: the ratio); stored, the producer gives about the source's own
// rate S and the link takes W. Compression stays only while it delivers
// clearly more than storing: on a link at least about as fast as the
// compressor (loopback, a fast LAN) both are bounded by the producer, and
// a compressed stream then only costs the stack's engine a decompression
// after the copy (podman writes the stream to a file, then reads it back
// through the decompressor); on a slow link R is the speed-up; data that
// does not shrink (R near 1) gains nothing on any link.
WindowVerdict judgeWindow(const StreamWindow& w) {
  if (w.sourceBytes == 0 || w.compressed.in == 0 || w.compressed.out == 0 || w.wireBytes == 0 || w.holding.count() <= 0)
    return WindowVerdict::TooFewFigures;
  constexpr double kClearlyMore = 1.1;
  auto perSecond = [](double bytes, std::chrono::nanoseconds took) {
    const double secs = std::chrono::duration<double>(took).count();
    return secs > 0 ? bytes / secs : std::numeric_limits<double>::infinity();
  };
  const auto bytes = static_cast<double>(w.sourceBytes);
  const double ratio = static_cast<double>(w.compressed.in) / static_cast<double>(w.compressed.out);
  const double wire = perSecond(static_cast<double>(w.wireBytes), w.holding);
  const double compressed = std::min(perSecond(bytes, w.reading + w.compressing), wire * ratio);
  const double stored = std::min(perSecond(bytes, w.reading), wire);
  return compressed > kClearlyMore * stored ? WindowVerdict::Compress : WindowVerdict::Store;
}

std::unique_ptr<StreamCompressor> makeCompressor(StreamCompression kind) {
  switch (kind) {
    case StreamCompression::Zstd:
      return std::make_unique<ZstdCompressor>();
    case StreamCompression::Gzip:
      return std::make_unique<GzipCompressor>();
    case StreamCompression::None:
      break;
  }
  return nullptr;
}

const char* compressionName(StreamCompression kind) {
  switch (kind) {
    case StreamCompression::Zstd:
      return "zstd";
    case StreamCompression::Gzip:
      return "gzip";
    case StreamCompression::None:
      break;
  }
  return "none";
}

}  // namespace dz::deploy
