#include "deploy/image_archive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"

namespace dz::deploy {

namespace {

constexpr size_t kBlock = 512;
// Extended headers and long names are small; a larger one is not an
// engine's archive.
constexpr size_t kMaxExtended = 1 << 20;
constexpr const char* kBlobs = "blobs/sha256/";

uint64_t padded(uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

uint64_t parseOctal(const char* field, size_t len) {
  // Sizes past 8 GiB use the base-256 form: high bit set, big-endian.
  if (static_cast<unsigned char>(field[0]) & 0x80) {
    uint64_t v = static_cast<unsigned char>(field[0]) & 0x7f;
    for (size_t i = 1; i < len; ++i) v = (v << 8) | static_cast<unsigned char>(field[i]);
    return v;
  }
  uint64_t v = 0;
  for (size_t i = 0; i < len && field[i]; ++i) {
    if (field[i] == ' ') continue;
    if (field[i] < '0' || field[i] > '7') throw Error("image archive: bad number in a tar header");
    v = v * 8 + static_cast<uint64_t>(field[i] - '0');
  }
  return v;
}

std::string field(const char* at, size_t len) { return std::string(at, strnlen(at, len)); }

bool allZero(const char* b) {
  return std::all_of(b, b + kBlock, [](char c) { return c == 0; });
}

bool isHex64(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The "path" record of a pax extended header, if any.
std::string paxPath(std::string_view data) {
  std::string path;
  while (!data.empty()) {
    const size_t space = data.find(' ');
    if (space == std::string_view::npos) break;
    size_t len = 0;
    for (char c : data.substr(0, space)) len = len * 10 + static_cast<size_t>(c - '0');
    if (len <= space || len > data.size()) break;
    std::string_view record = data.substr(space + 1, len - space - 2);  // without the newline
    if (startsWith(record, "path=")) path = std::string(record.substr(5));
    data.remove_prefix(len);
  }
  return path;
}

}  // namespace

std::string tarHeader(const std::string& name, uint64_t size) {
  if (name.size() > 100) throw Error("image archive: entry name too long: " + name);
  char h[kBlock] = {};
  std::memcpy(h, name.data(), name.size());
  std::snprintf(h + 100, 8, "%07o", 0444);
  std::snprintf(h + 108, 8, "%07o", 0);
  std::snprintf(h + 116, 8, "%07o", 0);
  std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(h + 136, 12, "%011o", 0);
  h[156] = '0';
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  h[155] = ' ';
  return std::string(h, kBlock);
}

ImageArchiveRewriter::ImageArchiveRewriter(ByteSource source, ArchiveSpec spec)
    : source_(std::move(source)), spec_(std::move(spec)) {}

size_t ImageArchiveRewriter::sourceRead(char* buf, size_t size) {
  size_t n = source_(buf, size);
  consumed_ += n;
  return n;
}

bool ImageArchiveRewriter::fillHeader() {
  size_t got = 0;
  while (got < kBlock) {
    size_t n = sourceRead(header_ + got, kBlock - got);
    if (n == 0) {
      if (got == 0) return false;
      throw Error("image archive: the stream ends inside a tar header");
    }
    got += n;
  }
  return true;
}

std::string ImageArchiveRewriter::layerOf(const std::string& name, char type) {
  std::string hex;
  if (startsWith(name, kBlobs))
    hex = name.substr(std::strlen(kBlobs));
  else if (name.size() == 68 && endsWith(name, ".tar"))
    hex = name.substr(0, 64);
  if (isHex64(hex)) {
    const std::string id = "sha256:" + hex;
    if (std::find(spec_.plan.diffIDs.begin(), spec_.plan.diffIDs.end(), id) != spec_.plan.diffIDs.end()) return id;
    return "";
  }
  if (name == "layer.tar" || endsWith(name, "/layer.tar")) {
    // Podman links these to its "<hex>.tar" files; Docker's own save keeps
    // the layer here, or links to an earlier copy of the same content.
    const size_t index = layerTars_++;
    if (type == '2') return "";
    if (index < spec_.plan.diffIDs.size()) return spec_.plan.diffIDs[index];
  }
  return "";
}

void ImageArchiveRewriter::startEntry() {
  const char type = header_[156];
  const uint64_t size = parseOctal(header_ + 124, 12);
  left_ = padded(size);
  // Headers that describe the next entry are held until it is known.
  if (type == 'x' || type == 'L' || type == 'K' || type == 'g') {
    if (size > kMaxExtended || extended_.size() > kMaxExtended) throw Error("image archive: extended header too large");
    std::string data(left_, '\0');
    size_t got = 0;
    while (got < data.size()) {
      size_t n = sourceRead(data.data() + got, data.size() - got);
      if (n == 0) throw Error("image archive: the stream ends inside an entry");
      got += n;
    }
    left_ = 0;
    if (type == 'x') {
      if (std::string p = paxPath(std::string_view(data).substr(0, size)); !p.empty()) longName_ = p;
    } else if (type == 'L') {
      longName_ = field(data.data(), size);
    }
    extended_.append(header_, kBlock);
    extended_ += data;
    state_ = State::Header;
    return;
  }

  std::string name = longName_;
  if (name.empty()) {
    name = field(header_, 100);
    const std::string prefix = field(header_ + 345, 155);
    if (!prefix.empty()) name = prefix + "/" + name;
  }
  while (startsWith(name, "./")) name = name.substr(2);
  std::string extended;
  extended.swap(extended_);
  longName_.clear();

  const std::string layer = layerOf(name, type);
  bool keep = true;
  std::string renamed;
  if (!layer.empty()) {
    if (type == '0' || type == '\0') layerSizes_[layer] = size;
    const auto& ids = spec_.plan.diffIDs;
    const size_t at = static_cast<size_t>(std::find(ids.begin(), ids.end(), layer) - ids.begin());
    keep = spec_.plan.sends(at);
    if (spec_.form == ArchiveForm::OciPartial) renamed = kBlobs + layer.substr(7);
  } else if (spec_.form == ArchiveForm::OciPartial) {
    const std::string hex = spec_.imageID.substr(7);
    keep = name == hex + ".json" || name == kBlobs + hex;
    if (keep) {
      renamed = kBlobs + hex;
      configSize_ = size;
      configSeen_ = true;
    }
  }
  // In the OCI form each blob is written once, from a regular file.
  if (spec_.form == ArchiveForm::OciPartial && keep && !renamed.empty())
    keep = (type == '0' || type == '\0') && written_.insert(renamed).second;

  if (!keep) {
    state_ = left_ ? State::Skip : State::Header;
    return;
  }
  if (!renamed.empty()) {
    pending_ += tarHeader(renamed, size);
  } else {
    pending_ += extended;
    pending_.append(header_, kBlock);
  }
  state_ = left_ ? State::Data : State::Header;
}

void ImageArchiveRewriter::addEntry(const std::string& name, const std::string& content) {
  pending_ += tarHeader(name, content.size());
  pending_ += content;
  pending_.append(padded(content.size()) - content.size(), '\0');
}

void ImageArchiveRewriter::finish() {
  if (spec_.form == ArchiveForm::OciPartial) {
    if (!configSeen_) throw Error("image archive: the saved image has no configuration " + spec_.imageID);
    std::string layers;
    for (const auto& id : spec_.plan.diffIDs) {
      auto size = layerSizes_.find(id);
      if (size == layerSizes_.end()) throw Error("image archive: no layer " + id + " in the saved image");
      if (!layers.empty()) layers += ",";
      layers += fmt::format(R"({{"mediaType":"application/vnd.oci.image.layer.v1.tar","digest":"{}","size":{}}})", id,
                            size->second);
    }
    const std::string manifest =
        fmt::format(R"({{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
                    R"("config":{{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"{}","size":{}}},)"
                    R"("layers":[{}]}})",
                    spec_.imageID, configSize_, layers);
    const std::string digest = sha256Digest(manifest);
    addEntry(kBlobs + digest.substr(7), manifest);
    const std::string tag = spec_.refName.substr(spec_.refName.find_last_of(":/") + 1);
    addEntry(
        "index.json",
        fmt::format(R"({{"schemaVersion":2,"manifests":[{{"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
                    R"("digest":"{}","size":{},"annotations":{{"io.containerd.image.name":{},)"
                    R"("org.opencontainers.image.ref.name":{}}}}}]}})",
                    digest, manifest.size(), json::quote(spec_.refName),
                    json::quote(spec_.refName.find(':') == std::string::npos ? spec_.refName : tag)));
    addEntry("oci-layout", R"({"imageLayoutVersion":"1.0.0"})");
  }
  pending_.append(2 * kBlock, '\0');
}

size_t ImageArchiveRewriter::read(char* buf, size_t size) {
  for (;;) {
    if (pendingAt_ < pending_.size()) {
      const size_t n = std::min(size, pending_.size() - pendingAt_);
      std::memcpy(buf, pending_.data() + pendingAt_, n);
      pendingAt_ += n;
      if (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
      }
      return n;
    }
    switch (state_) {
      case State::Done:
        return 0;
      case State::Header:
        if (!fillHeader()) {
          throw Error("image archive: the stream ends without the end of the tar");
        } else if (allZero(header_)) {
          state_ = State::Trailer;
          finish();
        } else {
          startEntry();
        }
        break;
      case State::Data: {
        const size_t n = sourceRead(buf, static_cast<size_t>(std::min<uint64_t>(size, left_)));
        if (n == 0) throw Error("image archive: the stream ends inside an entry");
        left_ -= n;
        if (left_ == 0) state_ = State::Header;
        return n;
      }
      case State::Skip: {
        char scratch[65536];
        const size_t n = sourceRead(scratch, static_cast<size_t>(std::min<uint64_t>(sizeof scratch, left_)));
        if (n == 0) throw Error("image archive: the stream ends inside an entry");
        left_ -= n;
        if (left_ == 0) state_ = State::Header;
        break;
      }
      case State::Trailer: {
        // The rest of the saved stream (the second end block, padding) is
        // read so the save ends normally; our own end is in pending_.
        char scratch[65536];
        if (sourceRead(scratch, sizeof scratch) == 0) state_ = State::Done;
        break;
      }
    }
  }
}

}  // namespace dz::deploy
