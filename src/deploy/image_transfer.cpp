#include "deploy/image_transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <streambuf>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/signal_watch.hpp"
#include "base/strings.hpp"
#include "base/units.hpp"
#include "deploy/image_archive.hpp"
#include "deploy/image_names.hpp"
#include "deploy/stack_layers.hpp"
#include "deploy/stream_compress.hpp"
#include "deploy/transfer_progress.hpp"
#include "dockerx/engine.hpp"
#include "sshx/client.hpp"
#include "sshx/quote.hpp"
#include "sshx/session.hpp"
#include "term/output.hpp"
#include "term/visible.hpp"

namespace dz::deploy {

namespace {

// Only the tail of the remote output is kept for the reference parse: the
// line that names the loaded image comes last.
constexpr size_t kKeptOutput = 256 * 1024;

void appendBounded(std::string& into, std::string_view data) {
  into.append(data);
  if (into.size() > 2 * kKeptOutput) into.erase(0, into.size() - kKeptOutput);
}

// Outside output as shown: control, C1 and bidirectional characters
// escaped (term/visible), so remote text cannot move the cursor, retitle
// the terminal or reorder what is shown. Line ends and tabs stay.
std::string escapeControls(std::string_view s) { return term::visible(s, {.keepNewlines = true, .keepTabs = true}); }

// The image stream as an input stream for RunPipe: bytes from `source`
// (the save, or its rewrite), compressed when a compressor is given,
// counted for the progress line. A short read happens only at the end of
// the stream, as RunPipe expects.
//
// Compression must pay for itself: over each stretch of the stream, the
// time spent compressing is set against the sending time it saved (the
// time RunPipe spent sending, times the ratio less one). When it costs more
// (a fast link, or data that does not shrink) the rest is stored.
class ImageStreamBuf : public std::streambuf {
 public:
  ImageStreamBuf(ByteSource source, std::function<uint64_t()> consumed, std::unique_ptr<StreamCompressor> compressor,
                 TransferProgress& progress)
      : source_(std::move(source)),
        consumed_(std::move(consumed)),
        compressor_(std::move(compressor)),
        progress_(progress),
        in_(kChunk, '\0') {}
  uint64_t sent() const { return sent_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const auto entered = Steady::now();
    if (left_ != Steady::time_point{}) sending_ += entered - left_;
    out_.clear();
    while (out_.empty()) {
      if (ended_) return traits_type::eof();
      const size_t n = source_(in_.data(), in_.size());
      const auto started = Steady::now();
      if (n == 0) {
        ended_ = true;
        if (compressor_) compressor_->compress({}, true, out_);
        progress_.loading();
      } else if (compressor_) {
        compressor_->compress({in_.data(), n}, false, out_);
        compressing_ += Steady::now() - started;
        windowIn_ += n;
        windowOut_ += out_.size();
        if (!stored_ && windowIn_ >= kJudgeEvery) judge();
      } else {
        out_.assign(in_.data(), n);
      }
      sent_ += out_.size();
      if (!ended_) progress_.update(consumed_(), sent_);
    }
    setg(out_.data(), out_.data(), out_.data() + out_.size());
    left_ = Steady::now();
    return traits_type::to_int_type(*gptr());
  }

 private:
  using Steady = std::chrono::steady_clock;
  static constexpr size_t kChunk = 256 * 1024;
  static constexpr uint64_t kJudgeEvery = 16 << 20;

  void judge() {
    const double ratio = static_cast<double>(windowIn_) / static_cast<double>(std::max<uint64_t>(windowOut_, 1));
    const double saved = std::chrono::duration<double>(sending_).count() * (ratio - 1);
    if (std::chrono::duration<double>(compressing_).count() > saved) {
      const size_t before = out_.size();
      compressor_->storeOnly(out_);
      windowOut_ += out_.size() - before;
      stored_ = true;
    }
    windowIn_ = windowOut_ = 0;
    sending_ = compressing_ = {};
  }

  ByteSource source_;
  std::function<uint64_t()> consumed_;
  std::unique_ptr<StreamCompressor> compressor_;
  TransferProgress& progress_;
  std::string in_, out_;
  uint64_t sent_ = 0;
  bool ended_ = false;
  bool stored_ = false;  // compression stopped paying
  Steady::time_point left_{};
  Steady::duration sending_{}, compressing_{};
  uint64_t windowIn_ = 0, windowOut_ = 0;
};

// A sink that writes remote output to a stream of the command and keeps
// its tail. The progress line is cleared first so the two do not mix.
sshx::Sink teeSink(std::ostream& to, std::string& kept, TransferProgress& progress) {
  return [&to, &kept, &progress](std::string_view data) {
    progress.clear();
    to << escapeControls(data) << std::flush;
    appendBounded(kept, data);
  };
}

sshx::Client dial(const SshTarget& target) {
  return withContext("ssh dial", [&] {
    return sshx::Dial(target.host, target.user, target.port, target.privateKey, target.expectedHostKey, target.insecure,
                      target.onNewKey);
  });
}

// How one stream of the image is made. Without a partial spec: the save
// as it is.
struct StreamShape {
  const ArchiveSpec* partial = nullptr;
  StreamCompression compression = StreamCompression::None;
  uint64_t total = 0;
};

// A remote load that did not take the stream, or took it and holds another
// image: the plain stream may still go.
struct Refused : Error {
  using Error::Error;
};

// Streams the image into `docker load` once; returns the reference the
// remote engine names and adds what went out to `sent`.
std::string streamIntoLoad(const Context& ctx, sshx::Client& client, const std::string& tag, const StreamShape& shape,
                           uint64_t& sent) {
  dockerx::SaveHandle save = withContext("docker save", [&] { return dockerx::Save(ctx, tag); });
  std::string out, err;
  TransferProgress progress(ctx, shape.total);
  uint64_t read = 0;
  ByteSource fromSave = [&save, &read](char* buf, size_t size) {
    size_t n = save.Read(buf, size);
    read += n;
    return n;
  };
  std::unique_ptr<ImageArchiveRewriter> rewriter;
  if (shape.partial) rewriter = std::make_unique<ImageArchiveRewriter>(fromSave, *shape.partial);
  ByteSource source =
      rewriter ? ByteSource([&rewriter](char* buf, size_t size) { return rewriter->read(buf, size); }) : fromSave;
  ImageStreamBuf buf(
      source, [&read] { return read; }, makeCompressor(shape.compression), progress);
  std::istream input(&buf);
  const bool shaped = shape.partial || shape.compression != StreamCompression::None;
  try {
    sshx::RunPipe(client, "docker load", input, teeSink(*ctx.out, out, progress), teeSink(*ctx.err, err, progress));
    progress.clear();
  } catch (...) {
    progress.clear();
    sent += buf.sent();
    // The remote side is gone or failed: the rest of the archive is not
    // wanted, and the save must not be left writing into a full pipe.
    save.Stop();
    if (shaped) throw Refused("remote docker load: " + errorMessage(std::current_exception()));
    rethrowWithContext("remote docker load");
  }
  sent += buf.sent();
  withContext("docker save wait", [&] { save.Wait(); });
  // containerd's store reports a failed unpack and still exits 0.
  if (shaped && (out + err).find("Error unpacking image") != std::string::npos)
    throw Refused("remote docker load: the engine could not unpack the image");

  // The remote engine names the image; it is checked like a local name
  // before it goes into the tag commands.
  return withContext("parse docker load output", [&] {
    std::string found = parseLoadedImageRef(out + "\n" + err);
    dockerx::checkImageReference(found);
    return found;
  });
}

// The stack's engine holds `ref` as the local image: the same ID, or on
// containerd's store (whose IDs are manifest digests) the same layers.
void verifyLoaded(sshx::Client& client, const StackEngine& stack, const std::string& ref,
                  const dockerx::ImageInfo& local) {
  std::string answer;
  try {
    sshx::Run(client,
              "timeout 60 docker image inspect --format " + shellQuote("{{.Id}} {{json .RootFS.Layers}}") + " " +
                  shellQuote(ref),
              answer);
  } catch (const std::exception& e) {
    throw Refused(std::string("verify loaded image: ") + e.what());
  }
  const std::string line = trimSpace(answer);
  const size_t space = line.find(' ');
  const std::string id = dockerx::withDigestAlgorithm(line.substr(0, space));
  if (id == local.id) return;
  if (stack.store == StackStore::Containerd && space != std::string::npos) {
    try {
      const json::Value layers = json::parse(line.substr(space + 1));
      std::vector<std::string> diffIDs;
      if (layers.isArray())
        for (const auto& l : layers.asArray()) diffIDs.push_back(l.asString());
      if (diffIDs == local.diffIDs) return;
    } catch (const std::exception&) {
    }
  }
  throw Refused("verify loaded image: the stack holds " + escapeControls(id.substr(0, 80)) + ", not " + local.id);
}

void retag(sshx::Client& client, const std::string& ref, const std::string& tag) {
  const std::string command = remoteRetagCommand(ref, imageTagAliases(tag));
  if (command.empty()) return;
  std::string output;
  try {
    sshx::Run(client, command, output);
  } catch (...) {
    // The end of the output says what went wrong; a readable part of it.
    constexpr size_t kShownOutput = 2000;
    std::string shown = trimSpace(output);
    if (shown.empty()) rethrowWithContext("remote docker tag");
    if (shown.size() > kShownOutput) shown = "…" + shown.substr(shown.size() - kShownOutput);
    throw Error("remote docker tag: " + errorMessage(std::current_exception()) + ": " + escapeControls(shown),
                std::current_exception());
  }
}

// "    [ok] Sent app:latest: 1.2 MiB of 288.4 MiB (3 of 4 layers already on
// the stack) in 1.4 s".
std::string sentLine(const std::string& tag, uint64_t sent, const dockerx::ImageInfo& local, size_t present,
                     std::chrono::nanoseconds took) {
  return fmt::format("    {} Sent {}: {} of {} ({} of {} layers already on the stack) in {}\n", term::okLabel(), tag,
                     formatByteCount(static_cast<int64_t>(sent)), formatByteCount(static_cast<int64_t>(local.size)),
                     present, local.diffIDs.size(), formatSecondsTenths(took));
}

// The image delivered to an engine that was learned: the layers it lacks,
// compressed as it reads, checked after the load, and the whole plain
// stream once more when that did not work.
void deliver(const Context& ctx, const SshTarget& target, sshx::Client& client, const std::string& tag,
             const StackEngine& stack, const dockerx::ImageInfo& local) {
  const auto start = ctx.clock->monotonic();
  ArchiveSpec spec;
  spec.form = stack.store == StackStore::Classic ? ArchiveForm::DockerPartial : ArchiveForm::OciPartial;
  spec.imageID = local.id;
  spec.plan = planLayers(stack, local.diffIDs);
  spec.refName = tag;
  StreamShape shape;
  // With nothing to leave out the save goes as it is: every engine loads it.
  shape.partial = spec.plan.present > 0 ? &spec : nullptr;
  shape.compression = stack.compression();
  shape.total = local.size;

  uint64_t sent = 0;
  try {
    const std::string ref = streamIntoLoad(ctx, client, tag, shape, sent);
    verifyLoaded(client, stack, ref, local);
    retag(client, ref, tag);
    *ctx.out << sentLine(tag, sent, local, spec.plan.present, ctx.clock->monotonic() - start) << std::flush;
    return;
  } catch (const Refused& e) {
    // An interrupt stopped the save mid-stream: the command is ending, and
    // the stack did not refuse anything.
    if (interruptReceived()) throw Error(e.what());
    *ctx.out << "    The stack did not take the " << (shape.partial ? "partial" : "compressed") << " image ("
             << escapeControls(std::string(e.what()).substr(0, 300)) << "); sending the whole image\n"
             << std::flush;
  }
  // A fresh connection: the failed load may have left the old one unusable.
  client.close();
  sshx::Client again = dial(target);
  StreamShape plain;
  plain.total = local.size;
  std::string ref;
  try {
    ref = streamIntoLoad(ctx, again, tag, plain, sent);
    verifyLoaded(again, stack, ref, local);
  } catch (const Refused& e) {
    throw Error(e.what());
  }
  retag(again, ref, tag);
  *ctx.out << sentLine(tag, sent, local, 0, ctx.clock->monotonic() - start) << std::flush;
}

}  // namespace

void exportImage(const Context& ctx, const SshTarget& target, const std::string& tag) {
  // A name that could read as an option is refused before anything starts.
  dockerx::checkImageReference(tag);
  sshx::Client client = dial(target);

  // An engine that can be asked gets only what it lacks; otherwise the
  // save goes as it is and the engine's own answer is trusted.
  const StackEngine stack = probeStackEngine(client);
  if (stack.store != StackStore::Unknown) {
    std::optional<dockerx::ImageInfo> local;
    try {
      local = dockerx::InspectImage(ctx, tag);
    } catch (const std::exception&) {
    }
    if (local) return deliver(ctx, target, client, tag, stack, *local);
  }
  uint64_t sent = 0;
  const std::string ref = streamIntoLoad(ctx, client, tag, StreamShape{}, sent);
  retag(client, ref, tag);
}

bool isRetryableTransferError(std::string_view message) {
  // A changed host key is a warning to heed, not a machine still starting.
  if (message.find("host key mismatch") != std::string_view::npos) return false;
  for (std::string_view sign : {"ssh dial:", "handshake failed", "connection reset", "connection refused"})
    if (message.find(sign) != std::string_view::npos) return true;
  return false;
}

void exportImageWithRetry(const Context& ctx, const SshTarget& target, const std::string& tag,
                          std::chrono::nanoseconds window) {
  const auto deadline = ctx.clock->monotonic() + window;
  // On a terminal the retries are one line rewritten in place; piped
  // output keeps a line per attempt.
  const bool inPlace = ctx.stdoutIsTerminal();
  bool lineOpen = false;
  auto endLine = [&] {
    if (lineOpen) *ctx.out << "\n" << std::flush;
    lineOpen = false;
  };
  for (int attempt = 1;; ++attempt) {
    try {
      exportImage(ctx, target, tag);
      endLine();
      return;
    } catch (const std::exception& e) {
      if (!isRetryableTransferError(e.what()) || ctx.clock->monotonic() > deadline) {
        endLine();
        throw;
      }
    }
    const std::string line =
        fmt::format("    SSH not ready yet (attempt {}, retrying in {})...", attempt, formatDuration(kTransferRetryPause));
    if (inPlace) {
      *ctx.out << "\r\033[K" << line << std::flush;
      lineOpen = true;
    } else {
      *ctx.out << line << "\n" << std::flush;
    }
    ctx.clock->sleep(kTransferRetryPause);
  }
}

}  // namespace dz::deploy
