#pragma once
// The image archive sent to a stack machine, rewritten on the fly from the
// local engine's `save` stream (a tar in Docker's archive form, possibly
// with an OCI layout beside it) so that the layers the stack already has
// are left out. Entries pass through one at a time: memory use does not
// depend on the image's size.
//
// Layer files are recognised by name: "<hex>.tar" and "blobs/sha256/<hex>"
// where sha256:<hex> is one of the image's diff IDs, and "<dir>/layer.tar",
// the n-th of which holds the image's n-th layer (the save writes them
// base first). Wrongly recognised layers make the engine refuse the
// archive or load another image, which the transfer checks for.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "deploy/stack_layers.hpp"

namespace dz::deploy {

// Reads up to `size` bytes into `buf`; 0 at the end of the stream.
using ByteSource = std::function<size_t(char* buf, size_t size)>;

enum class ArchiveForm {
  // Docker's archive with the files of layers already present left out:
  // the classic store looks every layer up by chain before opening it.
  DockerPartial,
  // An OCI image layout (oci-layout, index.json, blobs/sha256/...) with
  // uncompressed layer blobs, those already present left out: podman and
  // containerd's store take such layers from what they hold.
  OciPartial,
};

// What the archive is made of: the image, its plan and the names it is
// given in the OCI index.
struct ArchiveSpec {
  ArchiveForm form = ArchiveForm::DockerPartial;
  std::string imageID;  // "sha256:<hex>", the digest of the configuration
  LayerPlan plan;
  std::string refName;  // "app:latest", the name the loaded image gets (as written)
};

class ImageArchiveRewriter {
 public:
  ImageArchiveRewriter(ByteSource source, ArchiveSpec spec);

  // Up to `size` bytes of the rewritten archive; 0 at its end. Throws
  // "image archive: ..." when the saved stream is not a readable tar, or
  // (OCI form) lacks the configuration or a layer's size.
  size_t read(char* buf, size_t size);

  // Bytes taken from the source so far.
  uint64_t consumed() const { return consumed_; }

 private:
  enum class State { Header, Data, Skip, Trailer, Done };

  bool fillHeader();
  void startEntry();
  void finish();
  size_t sourceRead(char* buf, size_t size);
  void addEntry(const std::string& name, const std::string& content);
  std::string layerOf(const std::string& name, char type);

  ByteSource source_;
  ArchiveSpec spec_;
  State state_ = State::Header;
  std::string pending_;  // bytes ready to go out, from pendingAt_
  size_t pendingAt_ = 0;
  std::string extended_;  // pax or long-name headers of the next entry
  std::string longName_;
  uint64_t left_ = 0;  // data and padding of the current entry still to read
  uint64_t consumed_ = 0;
  size_t layerTars_ = 0;  // "<dir>/layer.tar" entries seen
  std::map<std::string, uint64_t> layerSizes_;
  std::set<std::string> written_;  // blobs in the OCI form
  uint64_t configSize_ = 0;
  bool configSeen_ = false;
  char header_[512];
};

// A ustar header for a regular file `name` (at most 100 bytes) of `size`
// bytes, mode 0444, owned by root, dated at the epoch.
std::string tarHeader(const std::string& name, uint64_t size);

}  // namespace dz::deploy
