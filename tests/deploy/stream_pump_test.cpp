// The image stream's two threads without a connection: the test's thread
// is the sender, reading the pump's end and playing the connection's meter
// (a fast link or a slow one), and the compression rule on its own.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <random>

#include "base/error.hpp"
#include "deploy/image_archive.hpp"
#include "deploy/stream_compress.hpp"
#include "deploy/stream_pump.hpp"

namespace dz::deploy {
namespace {

using namespace std::chrono_literals;

TEST(StreamCompressionRule, StoresWhenTheLinkTakesThePlainStreamAboutAsFastAsCompressionDelivers) {
  constexpr uint64_t MiB = 1 << 20;
  // 64 MiB of the image read in 0.4 s (160 MiB/s) and compressed at a
  // ratio of 2.5 in `compressing`; the sender wrote `wire` in `holding`.
  auto window = [](std::chrono::nanoseconds compressing, uint64_t in, uint64_t out, uint64_t wire,
                   std::chrono::nanoseconds holding) {
    StreamWindow w;
    w.sourceBytes = 64 * MiB;
    w.reading = 400ms;
    w.compressing = compressing;
    w.compressed = {in, out};
    w.wireBytes = wire;
    w.holding = holding;
    return w;
  };
  struct Case {
    const char* what;
    StreamWindow w;
    WindowVerdict verdict;
  } cases[] = {
      {"loopback: the sender is idle most of the time", window(50ms, 64 * MiB, 26 * MiB, 26 * MiB, 60ms),
       WindowVerdict::Store},
      {"loopback, single-threaded gzip", window(1400ms, 64 * MiB, 27 * MiB, 27 * MiB, 90ms), WindowVerdict::Store},
      {"50 Mbit/s: the sender always has data", window(50ms, 64 * MiB, 26 * MiB, 26 * MiB, 4300ms),
       WindowVerdict::Compress},
      {"gigabit LAN, compressor faster than the link", window(50ms, 64 * MiB, 26 * MiB, 26 * MiB, 230ms),
       WindowVerdict::Compress},
      {"50 Mbit/s, data that does not shrink", window(80ms, 64 * MiB, 63 * MiB, 63 * MiB, 10500ms),
       WindowVerdict::Store},
      {"zstd has not finished a job yet", window(50ms, 0, 0, 0, 0ms), WindowVerdict::TooFewFigures},
      {"nothing sent yet", window(50ms, 8 * MiB, 3 * MiB, 0, 0ms), WindowVerdict::TooFewFigures},
  };
  for (const auto& c : cases) EXPECT_EQ(judgeWindow(c.w), c.verdict) << c.what;
}

// Bytes that compress to about half: each one of 16 values.
std::string halfCompressible(size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + (gen() & 15));
  return s;
}

ByteSource fromString(const std::string& data) {
  return [&data, at = size_t{0}](char* buf, size_t size) mutable {
    const size_t n = std::min(size, data.size() - at);
    std::memcpy(buf, data.data() + at, n);
    at += n;
    return n;
  };
}

std::string decompress(StreamCompression kind, const std::string& in) {
  std::string out;
  char buf[1 << 16];
  if (kind == StreamCompression::Zstd) {
    ZSTD_DCtx* d = ZSTD_createDCtx();
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    size_t rc = 1;
    while (input.pos < input.size && !ZSTD_isError(rc)) {
      ZSTD_outBuffer output{buf, sizeof buf, 0};
      rc = ZSTD_decompressStream(d, &output, &input);
      out.append(buf, output.pos);
    }
    ZSTD_freeDCtx(d);
    return ZSTD_isError(rc) || rc != 0 ? "(corrupt)" : out;
  }
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "(corrupt)";
}

// Reads the pump's end to its end, as a connection taking a byte in
// `nanosPerByte` would (the meter's figures).
std::string drain(StreamPump& pump, double nanosPerByte) {
  std::string wire;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(pump.fd(), buf, sizeof buf)) > 0;) {
    wire.append(buf, static_cast<size_t>(n));
    pump.meter().written += static_cast<uint64_t>(n);
    pump.meter().holdingNanos += static_cast<int64_t>(static_cast<double>(n) * nanosPerByte) + 1;
  }
  return wire;
}

TEST(TransferStreamPump, ChoosesBeforeTheFirstByteOnceTheLinkIsMeasured) {
  const std::string image = halfCompressible(16 << 20);
  struct Case {
    const char* what;
    double rate;  // bytes a second; < 0: never measured
    size_t size;
    bool plain;
  } cases[] = {
      {"loopback", 1e12, image.size(), true},
      {"50 Mbit/s", 6.25e6, image.size(), false},
      {"not measured", 0, image.size(), false},
      // A stream shorter than what is held back does not wait for the link.
      {"small image", -1, 1 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = image.substr(0, c.size);
    StreamPump pump(makeCompressor(StreamCompression::Zstd), nullptr, true);
    pump.start(fromString(data));
    if (c.rate >= 0) pump.linkMeasured(c.rate);
    const std::string wire = drain(pump, c.rate > 0 ? 1e9 / c.rate : 1);
    EXPECT_EQ(pump.stop(), StreamPump::Outcome::Finished);
    if (c.plain)
      EXPECT_TRUE(wire == data);
    else
      EXPECT_TRUE(decompress(StreamCompression::Zstd, wire) == data);
  }
}

TEST(TransferStreamPump, SwitchesToStoredOnAFastLinkAndTheStreamStaysWhole) {
  const std::string image = halfCompressible(32 << 20);
  for (StreamCompression kind : {StreamCompression::Zstd, StreamCompression::Gzip}) {
    for (bool fast : {true, false}) {
      SCOPED_TRACE(std::string(compressionName(kind)) + (fast ? ", fast link" : ", slow link"));
      StreamPump pump(makeCompressor(kind), nullptr);
      pump.start(fromString(image));
      // A link that takes it all at once, or 1 MB/s.
      const std::string wire = drain(pump, fast ? 0 : 1000);
      EXPECT_EQ(pump.stop(), StreamPump::Outcome::Finished);
      EXPECT_EQ(pump.stored(), fast);
      EXPECT_TRUE(decompress(kind, wire) == image);
    }
  }
}

TEST(TransferStreamPump, AFailingSourceEndsTheStreamWithItsOwnError) {
  // A save whose output is not a tar: the rewriter fails on the first header.
  const std::string notATar(64 << 10, 'x');
  ArchiveSpec spec;
  spec.imageID = "sha256:" + std::string(64, '0');
  ImageArchiveRewriter rewriter(fromString(notATar), spec);
  StreamPump pump(makeCompressor(StreamCompression::Zstd), nullptr);
  pump.start([&rewriter](char* buf, size_t size) { return rewriter.read(buf, size); });
  char buf[4096];
  while (::read(pump.fd(), buf, sizeof buf) > 0) {
  }
  ASSERT_EQ(pump.stop(), StreamPump::Outcome::Failed);
  EXPECT_EQ(errorMessage(pump.error()), "image archive: bad number in a tar header");
}

TEST(TransferStreamPump, AClosedSenderEndStopsTheProducerWhereverItWaits) {
  // On a source that stays quiet (a save that hangs), on a full socket (a
  // sender that stopped reading), and on a link never measured.
  int quiet[2];
  ASSERT_EQ(::pipe(quiet), 0);
  const std::string endless(1 << 20, 'z');
  ByteSource endlessSource = [&](char* buf, size_t size) {
    const size_t n = std::min(size, endless.size());
    std::memcpy(buf, endless.data(), n);
    return n;
  };
  for (const char* waitsOn : {"quiet source", "full socket", "link"}) {
    SCOPED_TRACE(waitsOn);
    const bool link = std::string(waitsOn) == "link";
    StreamPump pump(link ? makeCompressor(StreamCompression::Gzip) : nullptr, nullptr, link);
    if (std::string(waitsOn) == "quiet source")
      pump.start(pump.interruptible(
          quiet[0], [&](char* buf, size_t size) { return static_cast<size_t>(::read(quiet[0], buf, size)); }));
    else
      pump.start(endlessSource);
    EXPECT_EQ(pump.stop(), StreamPump::Outcome::Abandoned);
  }
  ::close(quiet[0]);
  ::close(quiet[1]);
}

}  // namespace
}  // namespace dz::deploy
