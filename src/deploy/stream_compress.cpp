#include "deploy/stream_compress.hpp"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <thread>

#include "base/error.hpp"

namespace dz::deploy {

namespace {

// zstd's level 3 at a few workers compresses several hundred MB/s.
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

  void storeOnly(std::string& out) override {
    // Blocks that do not shrink are stored; the fastest level finds few
    // that do. The level applies from the next job on.
    compress({}, false, out);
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
};

class GzipCompressor : public StreamCompressor {
 public:
  GzipCompressor() {
    // 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&z_, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Error("compress: gzip: cannot start");
  }
  ~GzipCompressor() override { deflateEnd(&z_); }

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
