#pragma once
// Remote commands on a connected Client. Each operation opens one session,
// runs one command or shell on it and closes it before returning.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "sshx/client.hpp"

namespace dz::sshx {

// Receives remote output as it arrives. An exception thrown here stops the
// command and is rethrown by the operation.
using Sink = std::function<void(std::string_view)>;

// A sink that writes to a stream (and flushes, so output is seen at once).
Sink streamSink(std::ostream& out);

// A remote command that ended unsuccessfully, as reported by Run and
// RunPipe. A signal counts as status 128 + its number.
class ExitError : public Error {
 public:
  ExitError(int status, std::string signal);
  int status() const noexcept { return status_; }
  // The signal's name ("TERM") when the command was killed by one.
  const std::string& signal() const noexcept { return signal_; }

 private:
  int status_;
  std::string signal_;
};

// Run and RunPipe fail with "stalled: no data moved for %s" when no byte
// moves either way (input taken, output given) for the connection's idle
// limit (DialOptions), so a link that stops without a reset, a remote side
// that stops reading or a local producer that goes silent ends the command.
//
// Runs the command with no input and returns its standard output and
// standard error together, in arrival order. A non-zero status throws
// ExitError; `output` holds what arrived in every case, or its last
// kRunOutputKept bytes at least when more came. A command whose output
// passes kRunOutputLimit is stopped: "remote command output passed 16 MiB".
inline constexpr size_t kRunOutputKept = 64 * 1024;
inline constexpr uint64_t kRunOutputLimit = 16ull << 20;
void Run(Client& client, const std::string& command, std::string& output);
std::string Run(Client& client, const std::string& command);

// Streams `input` into the command's standard input until it ends, while
// remote output goes to the sinks as it arrives. Memory use does not depend
// on the input's size. A failure to read the input, or a command that ends
// before taking all of it, throws "pipe stdin: ..." (after the remote side
// has been told the input ended and has finished); a non-zero status throws
// ExitError. The fd overload reads a pipe, socket or file without changing
// its flags.
//
// A meter, when given, follows the input as it goes, for a producer on
// another thread that wants to know how fast the connection takes data:
// the bytes written to the command, and how long input was held that was
// not written yet (a pump waiting for its producer does not count).
struct PipeMeter {
  std::atomic<uint64_t> written{0};
  std::atomic<int64_t> holdingNanos{0};
};
void RunPipe(Client& client, const std::string& command, int inputFd, const Sink& out, const Sink& err,
             PipeMeter* meter = nullptr);
void RunPipe(Client& client, const std::string& command, std::istream& input, const Sink& out, const Sink& err);

// The local streams attached to a remote command or shell. A descriptor of
// -1 falls back to the matching stream pointer (no input, or discarded
// output, when that is null too). Interactive shells need a real terminal
// descriptor in `in` for raw mode and the window size.
struct Stdio {
  int in = 0;
  int out = 1;
  int err = 2;
  std::istream* inStream = nullptr;
  std::ostream* outStream = nullptr;
  std::ostream* errStream = nullptr;
  // Terminal type for a pseudo-terminal; empty means "xterm-256color".
  std::string term;

  // The context's streams and descriptors, and its TERM.
  static Stdio fromContext(const Context& ctx);
};

// The stdio and interactive operations return the remote exit status
// (0 included; a signal counts as 128 + its number). They throw when the
// command could not be run or its end was not learned, which callers treat
// as status 1.

// Runs shellJoin(args) with the local streams attached (no terminal).
int RunCommandStdio(Client& client, const std::vector<std::string>& args, const Stdio& io);
// The same after "cd <dir>" on the remote side.
int RunCommandStdioDir(Client& client, const std::string& dir, const std::vector<std::string>& args, const Stdio& io);

// An interactive login shell on a pseudo-terminal. When `io.in` is a
// terminal it is put into raw mode for the duration (and restored on every
// path) and its size is followed once a second. Other input is typed into
// the remote terminal, and its end is typed as Ctrl-D, so the shell ends
// when the input does.
int Interactive(Client& client, const Stdio& io);
// The same, starting in `dir`; the directory is inserted into the remote
// command unquoted, so callers pass fixed paths only.
int InteractiveDir(Client& client, const std::string& dir, const Stdio& io);

}  // namespace dz::sshx
