#pragma once
// Whole-stream compression of the image archive, in a form `docker load`
// recognises by its first bytes. zstd runs on a few worker threads of the
// library's own; gzip (for engines that read nothing newer) drops to
// stored blocks when it, not the connection, limits the transfer, so a
// fast link never waits for the compressor.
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
};

// A compressor of `kind`; nullptr for StreamCompression::None.
std::unique_ptr<StreamCompressor> makeCompressor(StreamCompression kind);

// "zstd", "gzip", "none".
const char* compressionName(StreamCompression kind);

}  // namespace dz::deploy
