#include "deploy/image_transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <streambuf>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "base/units.hpp"
#include "deploy/image_names.hpp"
#include "deploy/transfer_progress.hpp"
#include "dockerx/engine.hpp"
#include "sshx/client.hpp"
#include "sshx/quote.hpp"
#include "sshx/session.hpp"

namespace dz::deploy {

namespace {

// Only the tail of the remote output is kept for the reference parse: the
// line that names the loaded image comes last.
constexpr size_t kKeptOutput = 256 * 1024;

void appendBounded(std::string& into, std::string_view data) {
  into.append(data);
  if (into.size() > 2 * kKeptOutput) into.erase(0, into.size() - kKeptOutput);
}

// Outside output with its control characters written as \xNN, so remote
// text cannot move the cursor or retitle the terminal. Line ends and tabs
// stay as they are.
std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
      out += fmt::format("\\x{:02x}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// The save stream as an input stream for RunPipe, counting what passes for
// the progress line. Reads go straight into the caller's buffer; a short
// read happens only at the end of the stream, as RunPipe expects.
class SaveStreamBuf : public std::streambuf {
 public:
  SaveStreamBuf(dockerx::SaveHandle& save, TransferProgress& progress) : save_(save), progress_(progress) {}
  uint64_t total() const { return total_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    size_t n = read(one_, sizeof one_);
    if (n == 0) return traits_type::eof();
    setg(one_, one_, one_ + n);
    return traits_type::to_int_type(*gptr());
  }

  std::streamsize xsgetn(char* s, std::streamsize count) override {
    std::streamsize got = 0;
    // Bytes a peek left behind go first.
    if (gptr() < egptr()) {
      std::streamsize have = std::min<std::streamsize>(egptr() - gptr(), count);
      std::copy(gptr(), gptr() + have, s);
      gbump(static_cast<int>(have));
      got = have;
    }
    while (got < count) {
      size_t n = read(s + got, static_cast<size_t>(count - got));
      if (n == 0) break;
      got += static_cast<std::streamsize>(n);
    }
    return got;
  }

 private:
  size_t read(char* buf, size_t size) {
    size_t n = save_.Read(buf, size);
    total_ += n;
    progress_.update(total_);
    return n;
  }

  dockerx::SaveHandle& save_;
  TransferProgress& progress_;
  char one_[4096];
  uint64_t total_ = 0;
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

void streamIntoLoad(const Context& ctx, sshx::Client& client, dockerx::SaveHandle& save, std::string& out,
                    std::string& err) {
  TransferProgress progress(ctx);
  SaveStreamBuf buf(save, progress);
  std::istream input(&buf);
  sshx::RunPipe(client, "docker load", input, teeSink(*ctx.out, out, progress), teeSink(*ctx.err, err, progress));
  progress.clear();
}

}  // namespace

void exportImage(const Context& ctx, const SshTarget& target, const std::string& tag) {
  // A name that could read as an option is refused before anything starts.
  dockerx::checkImageReference(tag);
  sshx::Client client = withContext("ssh dial", [&] {
    return sshx::Dial(target.host, target.user, target.port, target.privateKey, target.expectedHostKey, target.insecure,
                      target.onNewKey);
  });
  dockerx::SaveHandle save = withContext("docker save", [&] { return dockerx::Save(ctx, tag); });

  std::string out, err;
  try {
    streamIntoLoad(ctx, client, save, out, err);
  } catch (...) {
    // The remote side is gone or failed: the rest of the archive is not
    // wanted, and the save must not be left writing into a full pipe.
    save.Stop();
    rethrowWithContext("remote docker load");
  }
  withContext("docker save wait", [&] { save.Wait(); });

  // The remote engine names the image; it is checked like a local name
  // before it goes into the tag commands.
  const std::string ref = withContext("parse docker load output", [&] {
    std::string found = parseLoadedImageRef(out + "\n" + err);
    dockerx::checkImageReference(found);
    return found;
  });
  const std::string retag = remoteRetagCommand(ref, imageTagAliases(tag));
  if (retag.empty()) return;
  std::string output;
  try {
    sshx::Run(client, retag, output);
  } catch (...) {
    const std::string shown = trimSpace(output);
    if (shown.empty()) rethrowWithContext("remote docker tag");
    throw Error("remote docker tag: " + errorMessage(std::current_exception()) + ": " + escapeControls(shown),
                std::current_exception());
  }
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
