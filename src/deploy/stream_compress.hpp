#pragma once
// Whole-stream compression of the image archive, in a form `docker load`
// recognises by its first bytes. zstd runs on a few worker threads of the
// library's own where it was built with them (the static library is not).
// When compressing no longer makes the transfer faster (judgeWindow: a
// fast link, or data that does not shrink), the stream goes on as stored
// data in the same format, so a fast link never waits for the compressor.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "deploy/stack_layers.hpp"

namespace dz::deploy {

class StreamCompressor {
 public:
  virtual ~StreamCompressor() = default;
  // Compresses `in`, appending what is ready to `out`; with `end`, also
  // the rest and the stream's end. Throws "compress: ..." on failure.
  virtual void compress(std::string_view in, bool end, std::string& out) = 0;
  // From now on the data is stored, not compressed (the stream stays
  // valid). Output ready so far is appended to `out`.
  virtual void storeOnly(std::string& out) = 0;

  // The input worked through and the output made of it, since the start.
  // zstd's workers run behind the input handed in (a job starts when it
  // is full), so the ratio of what was handed in to what came out is not
  // the compression's until the end.
  struct Progress {
    uint64_t in = 0, out = 0;
  };
  virtual Progress progress() const = 0;
};

// What the two stages of the image stream measured over one stretch of
// it: the producer (reading the source, compressing) and the sender
// (writing to the connection).
struct StreamWindow {
  uint64_t sourceBytes = 0;                // read from the source
  std::chrono::nanoseconds reading{};      // the producer's time waiting for and reading them
  std::chrono::nanoseconds compressing{};  // its time in the compressor
  StreamCompressor::Progress compressed;   // the compressor's work over the stretch
  uint64_t wireBytes = 0;                  // written to the connection
  std::chrono::nanoseconds holding{};      // the sender's time holding data not yet written
};

enum class WindowVerdict {
  Compress,
  Store,          // the rest of the stream goes stored
  TooFewFigures,  // nothing was compressed or sent over the stretch yet
};

// Whether compressing still makes the transfer faster, judged from one
// stretch of the stream.
WindowVerdict judgeWindow(const StreamWindow& w);

// A compressor of `kind`; nullptr for StreamCompression::None.
std::unique_ptr<StreamCompressor> makeCompressor(StreamCompression kind);

// "zstd", "gzip", "none".
const char* compressionName(StreamCompression kind);

}  // namespace dz::deploy
