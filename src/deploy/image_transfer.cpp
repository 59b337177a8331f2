#include "deploy/image_transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/signal_watch.hpp"
#include "base/strings.hpp"
#include "base/units.hpp"
#include "deploy/image_archive.hpp"
#include "deploy/image_names.hpp"
#include "deploy/link_probe.hpp"
#include "deploy/read_ahead.hpp"
#include "deploy/stack_layers.hpp"
#include "deploy/stream_compress.hpp"
#include "deploy/stream_pump.hpp"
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

// A sink that writes remote output to a stream of the command and keeps
// its tail. The progress line is cleared first so the two do not mix;
// `shown` guards both, as the stream's producer draws the line.
sshx::Sink teeSink(std::ostream& to, std::string& kept, TransferProgress& progress, std::mutex& shown) {
  return [&to, &kept, &progress, &shown](std::string_view data) {
    std::lock_guard lock(shown);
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

// Images from this size on have the link measured before they stream.
constexpr uint64_t kMeasureLinkFrom = 64 << 20;

// The local save is started before the stack's engine is asked what it
// holds, and what it writes meanwhile is kept in a bounded unnamed file:
// most of a small change's push is the save reading the layers the stack
// already has, and this hides the round trips behind it.
constexpr uint64_t kReadAheadLimit = 64 << 20;

// Moved as a whole: the read-ahead holds the save's address, and reads
// the rest of the save through `readSave` (which the stream makes
// interruptible before it starts).
struct StartedSave {
  std::unique_ptr<dockerx::SaveHandle> save;
  std::unique_ptr<ByteSource> readSave;
  std::unique_ptr<ReadAhead> ahead;  // reads `save`: declared after it, ended first
};

std::string temporaryDir(const Context& ctx) {
  std::string dir = ctx.env.get("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

StartedSave startSave(const Context& ctx, const std::string& tag, bool readAhead) {
  StartedSave started{
      std::make_unique<dockerx::SaveHandle>(withContext("docker save", [&] { return dockerx::Save(ctx, tag); })),
      nullptr, nullptr};
  dockerx::SaveHandle* save = started.save.get();
  started.readSave = std::make_unique<ByteSource>([save](char* buf, size_t size) { return save->Read(buf, size); });
  if (readAhead) {
    ByteSource* readSave = started.readSave.get();
    started.ahead = std::make_unique<ReadAhead>(
        save->fd(), [readSave](char* buf, size_t size) { return (*readSave)(buf, size); }, temporaryDir(ctx),
        kReadAheadLimit);
  }
  return started;
}

// A remote load that did not take the stream, or took it and holds another
// image: the plain stream may still go.
struct Refused : Error {
  using Error::Error;
};

// Streams the image into `docker load` once; returns the reference the
// remote engine names and adds what went out to `sent`.
std::string streamIntoLoad(const Context& ctx, sshx::Client& client, const StreamShape& shape, uint64_t& sent,
                           StartedSave started) {
  dockerx::SaveHandle& save = *started.save;
  std::string out, err;
  TransferProgress progress(ctx, shape.total);
  std::mutex shown;
  // Written by the stream's producer, read here once it has stopped.
  uint64_t read = 0;
  bool saveEnded = false;
  std::unique_ptr<ImageArchiveRewriter> rewriter;  // outlives the pump's producer
  // A whole image of some size waits for the link to be measured before
  // its first byte: a link that takes it about as fast as it is read gets
  // it plain. A partial stream is judged as it goes (its size is not
  // known, and mostly small).
  const bool measureLink =
      !shape.partial && shape.compression != StreamCompression::None && shape.total >= kMeasureLinkFrom;
  StreamPump pump(
      makeCompressor(shape.compression),
      [&](uint64_t wrote, bool ended) {
        std::lock_guard lock(shown);
        if (ended)
          progress.loading();
        else
          progress.update(read, wrote);
      },
      measureLink);
  // The save's own pipe is read only once what was read ahead is out.
  *started.readSave = pump.interruptible(save.fd(), *started.readSave);
  ReadAhead* ahead = started.ahead.get();
  ByteSource fromSave = [ahead, readSave = started.readSave.get(), &read, &saveEnded](char* buf, size_t size) {
    const size_t n = ahead ? ahead->read(buf, size) : (*readSave)(buf, size);
    read += n;
    saveEnded = n == 0;
    return n;
  };
  if (shape.partial) rewriter = std::make_unique<ImageArchiveRewriter>(fromSave, *shape.partial);
  pump.start(rewriter ? ByteSource([&rewriter](char* buf, size_t size) { return rewriter->read(buf, size); })
                      : fromSave);
  std::exception_ptr loadError;
  try {
    // While the save starts and the producer reads the first stretch.
    if (measureLink) pump.linkMeasured(measureLinkRate(client));
    sshx::RunPipe(client, "docker load", pump.fd(), teeSink(*ctx.out, out, progress, shown),
                  teeSink(*ctx.err, err, progress, shown), &pump.meter());
  } catch (...) {
    loadError = std::current_exception();
  }
  const StreamPump::Outcome produced = pump.stop();
  progress.clear();
  sent += pump.meter().written;
  started.ahead.reset();
  // A save whose stream ended by itself has a status to report, and its
  // failure explains a load that failed on the cut stream. Otherwise the
  // rest of the archive is not wanted, and the save must not be left
  // writing into a full pipe.
  if (saveEnded)
    withContext("docker save wait", [&] { save.Wait(); });
  else
    save.Stop();
  const bool shaped = shape.partial || shape.compression != StreamCompression::None;
  // The stream's own failure (a save that cannot be read, an archive the
  // rewriter does not understand) cut the stream: what the load made of
  // that comes second.
  if (produced == StreamPump::Outcome::Failed) {
    if (shaped) throw Refused(errorMessage(pump.error()));
    std::rethrow_exception(pump.error());
  }
  if (loadError || produced != StreamPump::Outcome::Finished) {
    if (!loadError) loadError = std::make_exception_ptr(Error("the stream was not taken"));
    if (shaped) throw Refused("remote docker load: " + errorMessage(loadError));
    throwWrapped("remote docker load", loadError);
  }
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

// Whether the answer of the inspect below shows the stack's engine holding
// the local image: the same ID, or on containerd's store (whose IDs are
// manifest digests) the same layers.
bool holdsLocalImage(const StackEngine& stack, const std::string& line, const dockerx::ImageInfo& local) {
  const size_t space = line.find(' ');
  if (dockerx::withDigestAlgorithm(line.substr(0, space)) == local.id) return true;
  if (stack.store != StackStore::Containerd || space == std::string::npos) return false;
  try {
    const json::Value layers = json::parse(line.substr(space + 1));
    std::vector<std::string> diffIDs;
    if (layers.isArray())
      for (const auto& l : layers.asArray()) diffIDs.push_back(l.asString());
    return diffIDs == local.diffIDs;
  } catch (const std::exception&) {
    return false;
  }
}

constexpr std::string_view kTaggedMark = "dorezuze: tagged";

// One remote command that reports what the stack holds under `ref` and,
// only when that is the local image, gives it the names the compose file
// may use: each remote step costs a round trip and a client start. The
// remote check is exact (the ID in either spelling, or on containerd's
// store the layer list as the engine prints it); the answer is checked
// here again, and the names are given separately when the mark that they
// were is missing.
std::string verifyAndTagCommand(const StackEngine& stack, const std::string& ref, const dockerx::ImageInfo& local,
                                const std::vector<std::string>& aliases) {
  std::vector<std::string> patterns{shellQuote(local.id + " ") + "*"};
  if (startsWith(local.id, "sha256:")) patterns.push_back(shellQuote(local.id.substr(7) + " ") + "*");
  if (stack.store == StackStore::Containerd) {
    std::vector<std::string> quoted;
    for (const auto& d : local.diffIDs) quoted.push_back("\"" + d + "\"");
    patterns.push_back("*" + shellQuote(" [" + join(quoted, ",") + "]"));
  }
  std::string script = "a=$(timeout 60 docker image inspect --format " +
                       shellQuote("{{.Id}} {{json .RootFS.Layers}}") + " " + shellQuote(ref) +
                       ") || exit $?; printf \"%s\\n\" \"$a\"; case \"$a\" in " + join(patterns, "|") +
                       ") ;; *) exit 0 ;; esac; set -e; ";
  for (const auto& alias : uniqueStrings(aliases))
    if (alias != ref) script += "timeout 60 docker tag " + shellQuote(ref) + " " + shellQuote(alias) + "; ";
  script += "echo " + shellQuote(std::string(kTaggedMark));
  return "sh -c " + shellQuote(script);
}

void retag(sshx::Client& client, const std::string& ref, const std::string& tag);

// A failed tag command: the end of its output says what went wrong, and a
// readable part of it goes into the error.
[[noreturn]] void throwTagFailure(const std::exception_ptr& failed, std::string_view output) {
  constexpr size_t kShownOutput = 2000;
  std::string shown = trimSpace(output);
  if (shown.empty()) throw Error("remote docker tag: " + errorMessage(failed), failed);
  if (shown.size() > kShownOutput) shown = "…" + shown.substr(shown.size() - kShownOutput);
  throw Error("remote docker tag: " + errorMessage(failed) + ": " + escapeControls(shown), failed);
}

// Checks that the stack's engine holds `ref` as the local image (Refused
// when not) and tags it with imageTagAliases(tag).
void verifyAndTag(sshx::Client& client, const StackEngine& stack, const std::string& ref,
                  const dockerx::ImageInfo& local, const std::string& tag) {
  std::string output;
  std::exception_ptr failed;
  try {
    sshx::Run(client, verifyAndTagCommand(stack, ref, local, imageTagAliases(tag)), output);
  } catch (...) {
    failed = std::current_exception();
  }
  const size_t lineEnd = output.find('\n');
  const std::string line = trimSpace(output.substr(0, lineEnd));
  const std::string rest = lineEnd == std::string::npos ? "" : trimSpace(output.substr(lineEnd + 1));
  // The inspect answers "<id> <layers as JSON>"; a failed one prints its
  // error instead, which is no image ID.
  const size_t space = line.find(' ');
  const bool answered = lineEnd != std::string::npos && space != std::string::npos &&
                        (line.compare(space + 1, 1, "[") == 0 || line.substr(space + 1) == "null");
  if (failed && !answered)
    throw Refused("verify loaded image: " + errorMessage(failed) +
                  (line.empty() ? "" : ": " + escapeControls(line.substr(0, 300))));
  if (!holdsLocalImage(stack, line, local)) {
    const std::string id = dockerx::withDigestAlgorithm(line.substr(0, line.find(' ')));
    throw Refused("verify loaded image: the stack holds " + escapeControls(id.substr(0, 80)) + ", not " + local.id);
  }
  if (endsWith(rest, kTaggedMark)) return;
  if (failed) throwTagFailure(failed, rest);
  retag(client, ref, tag);
}

void retag(sshx::Client& client, const std::string& ref, const std::string& tag) {
  const std::string command = remoteRetagCommand(ref, imageTagAliases(tag));
  if (command.empty()) return;
  std::string output;
  try {
    sshx::Run(client, command, output);
  } catch (...) {
    throwTagFailure(std::current_exception(), output);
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

// "<hex>" of "sha256:<hex>": the form both engines take as an image's ID.
std::string hexOf(const std::string& id) { return startsWith(id, "sha256:") ? id.substr(7) : id; }

// The image delivered to an engine that was learned: the layers it lacks,
// compressed as it reads, checked after the load, and the whole plain
// stream once more when that did not work.
void deliver(const Context& ctx, const SshTarget& target, sshx::Client& client, const std::string& tag,
             const StackEngine& stack, const dockerx::ImageInfo& local, StartedSave started) {
  const auto start = ctx.clock->monotonic();
  ArchiveSpec spec;
  spec.form = stack.store == StackStore::Classic ? ArchiveForm::DockerPartial : ArchiveForm::OciPartial;
  spec.imageID = local.id;
  spec.plan = planLayers(stack, local.diffIDs);
  // containerd's store keeps the index's name as written; Docker looks
  // images up by the full name.
  spec.refName = stack.store == StackStore::Containerd ? fullImageName(tag) : tag;
  StreamShape shape;
  // With nothing to leave out the save goes as it is: every engine loads it.
  shape.partial = spec.plan.present > 0 ? &spec : nullptr;
  shape.compression = stack.compression();
  shape.total = local.size;

  // The stack holds this very image already (a service that did not
  // change): it is only checked and named. On containerd's store an ID is
  // the manifest's, never the one here.
  if (stack.store != StackStore::Containerd && stack.images.count(local.id) > 0) {
    try {
      verifyAndTag(client, stack, hexOf(local.id), local, tag);
      started.ahead.reset();
      started.save->Stop();
      *ctx.out << sentLine(tag, 0, local, local.diffIDs.size(), ctx.clock->monotonic() - start) << std::flush;
      return;
    } catch (const Refused&) {
      // Not what the listing said: sent as any other image.
    }
  }

  uint64_t sent = 0;
  try {
    const std::string ref = streamIntoLoad(ctx, client, shape, sent, std::move(started));
    verifyAndTag(client, stack, ref, local, tag);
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
    ref = streamIntoLoad(ctx, again, plain, sent, startSave(ctx, tag, false));
    verifyAndTag(again, stack, ref, local, tag);
  } catch (const Refused& e) {
    throw Error(e.what());
  }
  *ctx.out << sentLine(tag, sent, local, 0, ctx.clock->monotonic() - start) << std::flush;
}

void exportOnce(const Context& ctx, const SshTarget& target, const std::string& tag, bool readAhead) {
  // A name that could read as an option is refused before anything starts.
  dockerx::checkImageReference(tag);
  sshx::Client client = dial(target);
  // What the local engine has, asked before the save starts: a podman
  // saving holds its store, and the question would wait for it.
  std::optional<dockerx::ImageInfo> local;
  try {
    local = dockerx::InspectImage(ctx, tag);
  } catch (const std::exception&) {
  }
  // Started once the machine answers: one that cannot be reached costs no
  // local work.
  StartedSave started = startSave(ctx, tag, readAhead);

  // An engine that can be asked gets only what it lacks; otherwise the
  // save goes as it is and the engine's own answer is trusted.
  const StackEngine stack = probeStackEngine(client);
  // A local Docker on containerd's store names images by manifest digests,
  // which no stack's engine can be checked against: such an image goes as
  // the plain stream, whose load the engine itself vouches for.
  if (stack.store != StackStore::Unknown && local && !dockerx::IDsAreManifestDigests(ctx))
    return deliver(ctx, target, client, tag, stack, *local, std::move(started));
  uint64_t sent = 0;
  const std::string ref = streamIntoLoad(ctx, client, StreamShape{}, sent, std::move(started));
  retag(client, ref, tag);
}

}  // namespace

void exportImage(const Context& ctx, const SshTarget& target, const std::string& tag) {
  exportOnce(ctx, target, tag, true);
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
      // Only the first attempt reads the save ahead: a machine still
      // waking up would have it read again on every attempt.
      exportOnce(ctx, target, tag, attempt == 1);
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
