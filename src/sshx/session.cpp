#include "sshx/session.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <istream>
#include <ostream>
#include <vector>

#include "sshx/client_impl.hpp"
#include "sshx/quote.hpp"

namespace dz::sshx {

namespace {

using Clock = std::chrono::steady_clock;

// Input is moved in chunks of this size; it bounds our memory per command
// together with the server's channel window.
constexpr size_t kInputChunk = 256 * 1024;
constexpr int kDefaultCols = 80;
constexpr int kDefaultRows = 24;

// Signal names of the SSH connection protocol and their usual numbers.
int signalNumber(const std::string& name) {
  static const std::pair<const char*, int> table[] = {
      {"ABRT", 6},  {"ALRM", 14}, {"FPE", 8},   {"HUP", 1},   {"ILL", 4},   {"INT", 2},  {"KILL", 9},
      {"PIPE", 13}, {"QUIT", 3},  {"SEGV", 11}, {"TERM", 15}, {"USR1", 10}, {"USR2", 12}};
  for (const auto& [n, v] : table)
    if (name == n) return v;
  return 0;
}

std::string errnoText(int err) { return std::strerror(err); }

bool connectionDead(ssh_session s) {
  return !ssh_is_connected(s) || ssh_get_fd(s) < 0 || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

[[noreturn]] void connectionLost(ssh_session s) {
  throw Error("connection lost: " + sessionError(s, "the server closed the connection"));
}

ssh_session sessionOf(Client& c) {
  ssh_session s = c.impl().session;
  if (!s) throw Error("ssh: connection is closed");
  return s;
}

// Where a command's standard input comes from.
struct Input {
  int fd = -1;
  std::istream* stream = nullptr;
  // The input is typed into a remote terminal, which does not pass the
  // channel's end-of-file on to the shell. Its end is typed as Ctrl-D
  // instead, once a second while the session lasts (one typed before the
  // shell reads its terminal may be lost), so that a shell fed from a file
  // ends at the end of the file rather than waiting for ever.
  bool typeEndOfFile = false;
  PipeMeter* meter = nullptr;
  bool present() const { return fd >= 0 || stream != nullptr; }
};

// Adds to a meter the time input was held unwritten: each tick counts the
// time since the last one when input was held over it.
class HoldClock {
 public:
  explicit HoldClock(PipeMeter* meter) : meter_(meter), last_(meter ? Clock::now() : Clock::time_point{}) {}
  void tick(bool holding) {
    if (!meter_) return;
    const auto now = Clock::now();
    if (held_) meter_->holdingNanos.fetch_add(std::chrono::nanoseconds(now - last_).count(), std::memory_order_relaxed);
    last_ = now;
    held_ = holding;
  }
  void wrote(size_t n) {
    if (meter_) meter_->written.fetch_add(n, std::memory_order_relaxed);
  }

 private:
  PipeMeter* meter_;
  Clock::time_point last_;
  bool held_ = false;
};

// Keeps the session in a libssh event while a command runs, so incoming
// packets can be processed without blocking.
class EventLoop {
 public:
  explicit EventLoop(ssh_session s) : s_(s), ev_(ssh_event_new()) {
    if (!ev_ || ssh_event_add_session(ev_, s_) != SSH_OK) {
      if (ev_) ssh_event_free(ev_);
      throw Error("ssh: cannot watch the connection");
    }
  }
  ~EventLoop() {
    ssh_event_remove_session(ev_, s_);
    ssh_event_free(ev_);
  }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  // Handles whatever the socket has ready, without waiting.
  void process() { ssh_event_dopoll(ev_, 0); }

 private:
  ssh_session s_;
  ssh_event ev_;
};

// Follows the local terminal's size and reports changes to the remote pty.
class SizeWatcher {
 public:
  explicit SizeWatcher(int fd) : fd_(fd), next_(Clock::now() + std::chrono::seconds(1)) {}

  int msUntilNext() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
  }

  void tick(ssh_channel ch) {
    if (Clock::now() < next_) return;
    next_ = Clock::now() + std::chrono::seconds(1);
    winsize ws{};
    if (fd_ < 0 || ::ioctl(fd_, TIOCGWINSZ, &ws) != 0) return;
    if (ws.ws_col == cols_ && ws.ws_row == rows_) return;
    if (ssh_channel_change_pty_size(ch, ws.ws_col, ws.ws_row) == SSH_OK) {
      cols_ = ws.ws_col;
      rows_ = ws.ws_row;
    }
  }

 private:
  int fd_;
  Clock::time_point next_;
  int cols_ = -1;
  int rows_ = -1;
};

// Raw mode on a local terminal, undone when the guard goes away.
class RawMode {
 public:
  RawMode() = default;
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() {
    if (fd_ >= 0) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  void enter(int fd) {
    if (::tcgetattr(fd, &saved_) != 0) throw Error("raw mode: " + errnoText(errno));
    termios raw = saved_;
    ::cfmakeraw(&raw);
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) throw Error("raw mode: " + errnoText(errno));
    fd_ = fd;
  }

 private:
  int fd_ = -1;
  termios saved_{};
};

// One session channel running one command.
class Channel {
 public:
  Channel(Client& client, const Sink* out, const Sink* err)
      : s_(sessionOf(client)), options_(client.impl().options), out_(out), err_(err) {
    if (connectionDead(s_)) connectionLost(s_);
    ch_ = ssh_channel_new(s_);
    if (!ch_) throw Error("open session: " + sessionError(s_));
    cb_.userdata = this;
    cb_.channel_data_function = &Channel::onData;
    cb_.channel_eof_function = &Channel::onEof;
    cb_.channel_close_function = &Channel::onClose;
    cb_.channel_exit_status_function = &Channel::onExitStatus;
    cb_.channel_exit_signal_function = &Channel::onExitSignal;
    ssh_callbacks_init(&cb_);
    ssh_set_channel_callbacks(ch_, &cb_);
    if (untilDone([&] { return ssh_channel_open_session(ch_); }) != SSH_OK) {
      std::string why = failure();
      release();
      throw Error("open session: " + why);
    }
  }

  ~Channel() { release(); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void exec(const std::string& command) {
    if (untilDone([&] { return ssh_channel_request_exec(ch_, command.c_str()); }) != SSH_OK)
      throw Error("start command: " + failure());
  }

  void shell() {
    if (untilDone([&] { return ssh_channel_request_shell(ch_); }) != SSH_OK) throw Error("start shell: " + failure());
  }

  void requestPty(const std::string& term, int cols, int rows) {
    int rc = untilDone([&] {
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
      // ECHO on, input and output speed 14400.
      static const unsigned char modes[] = {53, 0, 0, 0, 1, 128, 0, 0, 0x38, 0x40, 129, 0, 0, 0x38, 0x40, 0};
      return ssh_channel_request_pty_size_modes(ch_, term.c_str(), cols, rows, modes, sizeof modes);
#else
      // This libssh cannot send terminal modes; the server's defaults apply.
      return ssh_channel_request_pty_size(ch_, term.c_str(), cols, rows);
#endif
    });
    if (rc != SSH_OK) throw Error("request pty: " + failure());
  }

  // Moves input to the command and its output to the sinks until the
  // command's channel closes. Returns what went wrong with the input, if
  // anything; with `strict`, a command that closes before the input ended
  // counts as such a failure. With `idleBound`, a command that moves no byte
  // either way for the connection's idle limit fails with "stalled: ...".
  std::exception_ptr pump(Input in, bool strict, bool idleBound, SizeWatcher* watch);

  // The exit status, 128 + n for a signal; throws when none was reported.
  int exitCode() const {
    if (haveStatus_) return status_;
    if (haveSignal_) return 128 + signalNumber(signal_);
    throw Error("remote command ended without an exit status");
  }

  void requireSuccess() const {
    int code = exitCode();
    if (code != 0) throw ExitError(code, haveStatus_ ? std::string() : signal_);
  }

 private:
  // The idle limit in milliseconds for poll(), -1 for none.
  int idleMs() const {
    const auto ms = options_.idleLimit.count();
    return ms > 0 ? static_cast<int>(std::min<long long>(ms, INT32_MAX)) : -1;
  }

  // Repeats a request until the server answered it; a server that does not
  // answer within the idle limit fails it (failure() then says so).
  template <class F>
  int untilDone(F&& call) {
    for (;;) {
      int rc = call();
      if (rc != SSH_AGAIN) return rc;
      if (connectionDead(s_)) return SSH_ERROR;
      if (!waitSocket(s_, idleMs())) {
        unanswered_ = true;
        return SSH_ERROR;
      }
    }
  }
  std::string failure() const {
    if (unanswered_) return "stalled: no answer from the server within " + formatDuration(options_.idleLimit);
    return sessionError(s_);
  }

  bool writePending() const { return (ssh_get_poll_flags(s_) & SSH_WRITE_PENDING) != 0; }

  void release() {
    if (!ch_) return;
    // Callbacks go first: libssh keeps a locally freed channel until the
    // server confirms the close, and must not call back into us then.
    ssh_remove_channel_callbacks(ch_, &cb_);
    if (ssh_channel_is_open(ch_)) ssh_channel_close(ch_);
    ssh_channel_free(ch_);
    ch_ = nullptr;
  }

  static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* user) {
    auto* self = static_cast<Channel*>(user);
    if (len > 0) self->received_ = true;
    const Sink* sink = isStderr ? self->err_ : self->out_;
    if (!self->sinkError_ && sink && *sink) {
      try {
        (*sink)(std::string_view(static_cast<const char*>(data), len));
      } catch (...) {
        self->sinkError_ = std::current_exception();
      }
    }
    return static_cast<int>(len);
  }
  static void onEof(ssh_session, ssh_channel, void*) {}
  static void onClose(ssh_session, ssh_channel, void* user) { static_cast<Channel*>(user)->closed_ = true; }
  static void onExitStatus(ssh_session, ssh_channel, int status, void* user) {
    auto* self = static_cast<Channel*>(user);
    self->haveStatus_ = true;
    self->status_ = status;
  }
  static void onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* user) {
    auto* self = static_cast<Channel*>(user);
    self->haveSignal_ = true;
    self->signal_ = signal ? signal : "";
  }

  ssh_session s_;
  DialOptions options_;
  ssh_channel ch_ = nullptr;
  ssh_channel_callbacks_struct cb_{};
  bool unanswered_ = false;
  bool received_ = false;  // output arrived since the pump last looked
  const Sink* out_;
  const Sink* err_;
  std::exception_ptr sinkError_;
  bool closed_ = false;
  bool haveStatus_ = false;
  int status_ = 0;
  bool haveSignal_ = false;
  std::string signal_;
};

// Reads what a descriptor has ready into buf[len..], without blocking after
// the first read. Returns false at end of input; throws on a read error.
bool fillFromFd(int fd, std::vector<char>& buf, size_t& len) {
  for (int reads = 0; len < buf.size() && reads < 16; ++reads) {
    if (reads > 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
    }
    ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
    if (n > 0) {
      len += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    throw Error("read: " + errnoText(errno));
  }
  return true;
}

// Whether an input that the remote side stopped taking was at its end
// anyway: waits for the producer's next move, as a copy into a closed
// channel would.
// A producer that stays silent for `waitMs` (-1: no limit) counts as not
// at its end.
bool inputAtEnd(const Input& in, int waitMs) {
  if (in.stream) return in.stream->peek() == std::char_traits<char>::eof();
  for (;;) {
    char c;
    ssize_t n = ::read(in.fd, &c, 1);
    if (n >= 0) return n == 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{in.fd, POLLIN, 0};
      if (::poll(&p, 1, waitMs) == 0) return false;
    } else if (errno != EINTR) {
      return true;  // unreadable: nothing more will come of it
    }
  }
}

std::exception_ptr Channel::pump(Input in, bool strict, bool idleBound, SizeWatcher* watch) {
  EventLoop loop(s_);
  const auto idleLimit = options_.idleLimit;
  const auto keepAlive = options_.keepAliveInterval;
  Clock::time_point lastMove = Clock::now();
  Clock::time_point nextKeepAlive = lastMove + keepAlive;
  auto msUntil = [](Clock::time_point t) {
    return static_cast<int>(
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count()));
  };
  std::vector<char> buf(in.present() ? kInputChunk : 1);
  size_t off = 0, len = 0;
  bool inputOpen = in.present();
  bool eofSent = false;
  bool stalled = false;  // the last write took nothing (key re-exchange)
  Clock::time_point nextEndOfFile{};
  std::exception_ptr inputError;
  HoldClock hold(in.meter);

  auto failInput = [&](std::exception_ptr e) {
    inputOpen = false;
    len = 0;
    if (!inputError) inputError = std::move(e);
  };

  for (;;) {
    if (sinkError_) std::rethrow_exception(sinkError_);
    if (closed_) break;
    if (connectionDead(s_)) connectionLost(s_);
    const auto now = Clock::now();
    if (received_) {
      received_ = false;
      lastMove = now;
    }
    if (idleBound && idleLimit.count() > 0 && now - lastMove >= idleLimit)
      throw Error("stalled: no data moved for " + formatDuration(idleLimit));
    if (keepAlive.count() > 0 && now >= nextKeepAlive) {
      // No answer is asked for: the message only keeps the path open, and
      // the kernel reports a peer that stopped acknowledging.
      ssh_send_ignore(s_, "");
      nextKeepAlive = now + keepAlive;
    }

    stalled = false;
    if (len > 0 && !writePending()) {
      uint32_t window = ssh_channel_window_size(ch_);
      if (window > 0) {
        int n = ssh_channel_write(ch_, buf.data() + off, static_cast<uint32_t>(std::min<size_t>(len, window)));
        stalled = n == 0;
        if (n < 0) {
          if (connectionDead(s_)) connectionLost(s_);
          failInput(std::make_exception_ptr(Error(sessionError(s_, "the channel was closed"))));
        } else {
          off += static_cast<size_t>(n);
          len -= static_cast<size_t>(n);
          if (n > 0) lastMove = Clock::now();
          hold.wrote(static_cast<size_t>(n));
        }
      }
    }
    hold.tick(len > 0);
    if (inputOpen && in.stream && len == 0) {
      off = 0;
      in.stream->read(buf.data(), static_cast<std::streamsize>(buf.size()));
      len = static_cast<size_t>(in.stream->gcount());
      if (len > 0) lastMove = Clock::now();
      if (in.stream->bad())
        failInput(std::make_exception_ptr(Error("read: input stream failed")));
      else if (!*in.stream)
        inputOpen = false;  // end of input; what was read still goes out
    }
    if (!inputOpen && len == 0) {
      if (in.typeEndOfFile) {
        if (Clock::now() >= nextEndOfFile) {
          buf[0] = '\x04';
          off = 0;
          len = 1;
          nextEndOfFile = Clock::now() + std::chrono::seconds(1);
          continue;
        }
      } else if (!eofSent) {
        if (ssh_channel_send_eof(ch_) == SSH_ERROR && connectionDead(s_)) connectionLost(s_);
        eofSent = true;
      }
    }

    pollfd fds[2];
    nfds_t nfds = 1;
    fds[0] = {ssh_get_fd(s_), static_cast<short>(POLLIN | (writePending() ? POLLOUT : 0)), 0};
    const bool wantInput = inputOpen && in.fd >= 0 && len == 0;
    if (wantInput) fds[nfds++] = {in.fd, POLLIN, 0};
    int timeout = -1;
    const bool canWrite = len > 0 && !stalled && !writePending() && ssh_channel_window_size(ch_) > 0;
    if (canWrite || (inputOpen && in.stream && len == 0)) timeout = 0;
    auto shorten = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    if (watch) shorten(watch->msUntilNext());
    if (keepAlive.count() > 0) shorten(msUntil(nextKeepAlive));
    if (idleBound && idleLimit.count() > 0) shorten(msUntil(lastMove + idleLimit));
    if (in.typeEndOfFile && !inputOpen && len == 0)
      shorten(static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(nextEndOfFile - Clock::now()).count())));
    if (::poll(fds, nfds, timeout) < 0 && errno != EINTR) throw Error("poll: " + errnoText(errno));

    if (wantInput && fds[1].revents != 0) {
      off = 0;
      try {
        if (!fillFromFd(in.fd, buf, len)) inputOpen = false;
        if (len > 0) lastMove = Clock::now();
      } catch (...) {
        failInput(std::current_exception());
      }
      hold.tick(len > 0);
    }
    loop.process();
    if (watch) watch->tick(ch_);
  }

  if (strict && !inputError && (len > 0 || (inputOpen && !inputAtEnd(in, idleMs())))) {
    std::string how;
    try {
      how = " (exit status " + std::to_string(exitCode()) + ")";
    } catch (const Error&) {
    }
    inputError = std::make_exception_ptr(Error("remote command ended before all input was sent" + how));
  }
  return inputError;
}

Sink fdSink(int fd, const char* name) {
  return [fd, name](std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      throw Error(std::string("write ") + name + ": " + errnoText(n < 0 ? errno : EIO));
    }
  };
}

Sink outputSink(int fd, std::ostream* stream, const char* name) {
  if (fd >= 0) return fdSink(fd, name);
  if (stream) return streamSink(*stream);
  return {};
}

Input inputOf(const Stdio& io) {
  Input in;
  if (io.in >= 0)
    in.fd = io.in;
  else
    in.stream = io.inStream;
  return in;
}

int runAttached(Client& client, const std::string& command, const Stdio& io) {
  const Sink out = outputSink(io.out, io.outStream, "stdout");
  const Sink err = outputSink(io.err, io.errStream, "stderr");
  Channel ch(client, &out, &err);
  ch.exec(command);
  // A user's command may rightly be quiet for long: keep-alives only.
  ch.pump(inputOf(io), false, false, nullptr);  // a local read error just ends the remote input
  return ch.exitCode();
}

}  // namespace

Sink streamSink(std::ostream& out) {
  return [&out](std::string_view data) {
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) throw Error("write output: stream failed");
  };
}

ExitError::ExitError(int status, std::string signal)
    : Error(signal.empty() ? "remote command exited with status " + std::to_string(status)
                           : "remote command killed by signal " + signal + " (status " + std::to_string(status) + ")"),
      status_(status),
      signal_(std::move(signal)) {}

Stdio Stdio::fromContext(const Context& ctx) {
  Stdio io;
  io.in = ctx.inFd;
  io.inStream = ctx.inFd < 0 ? ctx.in : nullptr;
  io.out = ctx.outFd;
  io.outStream = ctx.outFd < 0 ? ctx.out : nullptr;
  // A context on real descriptors has the process's standard error too.
  io.err = ctx.outFd >= 0 ? 2 : -1;
  io.errStream = ctx.outFd >= 0 ? nullptr : ctx.err;
  io.term = ctx.env.get("TERM");
  return io;
}

void Run(Client& client, const std::string& command, std::string& output) {
  output.clear();
  uint64_t total = 0;
  const Sink both = [&output, &total](std::string_view d) {
    total += d.size();
    if (total > kRunOutputLimit)
      throw Error("remote command output passed " + std::to_string(kRunOutputLimit >> 20) + " MiB");
    output.append(d);
    if (output.size() > 2 * kRunOutputKept) output.erase(0, output.size() - kRunOutputKept);
  };
  Channel ch(client, &both, &both);
  ch.exec(command);
  ch.pump(Input{}, false, true, nullptr);
  ch.requireSuccess();
}

std::string Run(Client& client, const std::string& command) {
  std::string output;
  Run(client, command, output);
  return output;
}

namespace {

void runPipe(Client& client, const std::string& command, Input in, const Sink& out, const Sink& err) {
  Channel ch(client, &out, &err);
  ch.exec(command);
  if (std::exception_ptr inputError = ch.pump(in, true, true, nullptr)) throwWrapped("pipe stdin", inputError);
  ch.requireSuccess();
}

}  // namespace

void RunPipe(Client& client, const std::string& command, int inputFd, const Sink& out, const Sink& err,
             PipeMeter* meter) {
  if (inputFd < 0) throw Error("pipe stdin: no input");
  Input in{inputFd, nullptr};
  in.meter = meter;
  runPipe(client, command, in, out, err);
}

void RunPipe(Client& client, const std::string& command, std::istream& input, const Sink& out, const Sink& err) {
  runPipe(client, command, Input{-1, &input}, out, err);
}

int RunCommandStdio(Client& client, const std::vector<std::string>& args, const Stdio& io) {
  return runAttached(client, shellJoin(args), io);
}

int RunCommandStdioDir(Client& client, const std::string& dir, const std::vector<std::string>& args, const Stdio& io) {
  return runAttached(client, "cd " + shellEscape(dir) + " && " + shellJoin(args), io);
}

int Interactive(Client& client, const Stdio& io) { return InteractiveDir(client, "", io); }

int InteractiveDir(Client& client, const std::string& dir, const Stdio& io) {
  const Sink out = outputSink(io.out, io.outStream, "stdout");
  const Sink err = outputSink(io.err, io.errStream, "stderr");
  Channel ch(client, &out, &err);

  int cols = kDefaultCols, rows = kDefaultRows;
  RawMode raw;
  const bool terminal = io.in >= 0 && ::isatty(io.in) == 1;
  if (terminal) {
    winsize ws{};
    if (::ioctl(io.in, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      cols = ws.ws_col;
      rows = ws.ws_row;
    }
    raw.enter(io.in);
  }
  ch.requestPty(io.term.empty() ? "xterm-256color" : io.term, cols, rows);

  SizeWatcher watch(io.in);
  if (dir.empty())
    ch.shell();
  else
    ch.exec("cd " + dir + " && exec $SHELL -l");
  Input in = inputOf(io);
  in.typeEndOfFile = !terminal;
  ch.pump(in, false, false, &watch);  // a shell may sit idle for hours
  return ch.exitCode();
}

}  // namespace dz::sshx
