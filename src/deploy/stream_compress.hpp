#pragma once
// Whole-stream compression of the image archive, in a form `docker load`
// recognises by its first bytes. zstd runs on a few worker threads of the
// library's own. When compressing costs more time than it saves on the
// connection (a fast link), the stream goes on as stored data in the same
// format, so a fast link never waits for the compressor.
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
};

// A compressor of `kind`; nullptr for StreamCompression::None.
std::unique_ptr<StreamCompressor> makeCompressor(StreamCompression kind);

// "zstd", "gzip", "none".
const char* compressionName(StreamCompression kind);

}  // namespace dz::deploy
