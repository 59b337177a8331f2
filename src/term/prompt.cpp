#include "term/prompt.hpp"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/error.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "term/end_of_input.hpp"

namespace dz::term {

void Promptf(const Context& ctx, std::string_view text) {
  *ctx.err << text;
  ctx.err->flush();
}

bool IsYes(std::string_view answer, YesAnswers rule) {
  if (rule == YesAnswers::ExactY) return answer == "y" || answer == "Y";
  std::string a = toLower(trimSpace(answer));
  return a == "y" || a == "yes";
}

namespace {

// ReadLine, with end of input reported as that of the named question.
std::string readAnswerTo(const Context& ctx, std::string_view question, std::string_view flag) {
  try {
    return ReadLine(ctx);
  } catch (const EOFError&) {
    throw EOFAtQuestion(std::string(question), std::string(flag));
  }
}

}  // namespace

bool AskYesNo(const Context& ctx, std::string_view question, YesAnswers rule, std::string_view answeringFlag) {
  Promptf(ctx, question);
  // A confirmation is named by its flag alone.
  return IsYes(readAnswerTo(ctx, "", answeringFlag), rule);
}

std::string ReadAnswer(const Context& ctx, std::string_view question, std::string_view answeringFlag) {
  Promptf(ctx, question);
  return readAnswerTo(ctx, question, answeringFlag);
}

std::string ReadLine(const Context& ctx) {
  std::string line;
  std::istream& in = *ctx.in;
  bool gotNewline = false;
  char c;
  while (in.get(c)) {
    if (c == '\n') {
      gotNewline = true;
      break;
    }
    line += c;
  }
  if (!gotNewline && in.bad()) throw Error("read input: " + std::string(std::strerror(errno)));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (!gotNewline && line.empty()) throw EOFError();
  return line;
}

namespace {

// Exit statuses for a prompt ended by the user, as shells report them.
constexpr int kExitInterrupted = 128 + SIGINT;

// The terminal settings to put back when a signal ends the process while
// a prompt has changed them. One prompt at a time; written before the
// handlers are installed and read only by them.
int g_restoreFd = -1;
termios g_restoreMode{};

void restoreTerminalAndDie(int sig) {
  // Only async-signal-safe calls: put the terminal back, then end the
  // process by the same signal with its default action (status 128+sig).
  if (g_restoreFd >= 0) ::tcsetattr(g_restoreFd, TCSANOW, &g_restoreMode);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Changes the terminal's mode and puts it back on every way out: return,
// exception, and the signals that end a process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) while the prompt waits.
class TerminalMode {
 public:
  // `change` turns the saved mode into the prompt's mode.
  template <class Change>
  TerminalMode(int fd, Change change) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) return;
    g_restoreFd = fd;
    g_restoreMode = saved_;
    struct sigaction sa {};
    sa.sa_handler = restoreTerminalAndDie;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &previous_[i]);
    termios mode = saved_;
    change(mode);
    ok_ = ::tcsetattr(fd, TCSAFLUSH, &mode) == 0;
    if (!ok_) restore();
  }
  ~TerminalMode() {
    if (ok_) restore();
  }
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;
  bool ok() const { return ok_; }
  // Puts the terminal and the signal handlers back now.
  void restore() {
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    g_restoreFd = -1;
    ok_ = false;
  }

 private:
  static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  int fd_;
  termios saved_{};
  std::array<struct sigaction, 4> previous_{};
  bool ok_ = false;
};

struct Interrupted {};

// What ends a wait for input early; none for a plain prompt.
struct Watch {
  int wake = -1;
  std::chrono::steady_clock::time_point deadline;
};
struct Abandoned {};

// Returns once ctx.inFd has something to read (or reached its end); throws
// Abandoned when the watch's descriptor wakes or its deadline passes first.
void awaitInput(const Context& ctx, const Watch* watch) {
  if (!watch) return;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(watch->deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw Abandoned();
    pollfd p[2] = {{ctx.inFd, POLLIN, 0}, {watch->wake, POLLIN, 0}};
    int n = ::poll(p, 2, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(std::string("read input: ") + std::strerror(errno));
    if (p[1].revents != 0) throw Abandoned();
    if (n > 0) return;
  }
}

// One byte of ctx.inFd: 1, 0 at its end, -1 with errno on failure.
ssize_t readByte(const Context& ctx, const Watch* watch, unsigned char& b) {
  for (;;) {
    awaitInput(ctx, watch);
    ssize_t n = ::read(ctx.inFd, &b, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n;
  }
}

// ReadLine straight from ctx.inFd, so that the watch can end the wait.
std::string readLineWatched(const Context& ctx, const Watch* watch) {
  std::string line;
  unsigned char b;
  for (;;) {
    ssize_t n = readByte(ctx, watch, b);
    if (n < 0) throw Error(std::string("read input: ") + std::strerror(errno));
    if (n == 0) {
      if (line.empty()) throw EOFError();
      break;
    }
    if (b == '\n') break;
    line += static_cast<char>(b);
  }
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string readSecretRaw(const Context& ctx, const Watch* watch) {
  std::string collected;
  auto& err = *ctx.err;
  for (;;) {
    unsigned char b;
    ssize_t n;
    try {
      n = readByte(ctx, watch, b);
    } catch (const Abandoned&) {
      err << "\r\n" << std::flush;
      throw;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      err << "\r\n" << std::flush;
      throw Error(std::string("read input: ") + std::strerror(e));
    }
    if (n == 0 || b == 4 || b == 10 || b == 13) {
      err << "\r\n" << std::flush;
      return trimSpace(collected);
    }
    if (b == 3) {
      err << "\r\n" << std::flush;
      throw Interrupted();
    }
    if (b == 8 || b == 127) {
      if (!collected.empty()) {
        collected.pop_back();
        err << "\b \b" << std::flush;
      }
      continue;
    }
    if (b > 31) {
      collected += static_cast<char>(b);
      err << '*' << std::flush;
    }
  }
}

// Terminal without raw mode: read with echo switched off (Ctrl+C then
// arrives as SIGINT, which the terminal guard handles).
std::string readSecretNoEcho(const Context& ctx, const Watch* watch) {
  std::string line;
  {
    TerminalMode quiet(ctx.inFd, [](termios& t) { t.c_lflag &= ~static_cast<tcflag_t>(ECHO); });
    try {
      line = watch ? readLineWatched(ctx, watch) : ReadLine(ctx);
    } catch (...) {
      quiet.restore();
      *ctx.err << "\n" << std::flush;
      throw;
    }
  }
  *ctx.err << "\n" << std::flush;
  return trimSpace(line);
}

std::string readSecret(const Context& ctx, std::string_view prompt, const Watch* watch) {
  Promptf(ctx, prompt);
  if (!ctx.stdinIsTerminal()) {
    if (!watch) return trimSpace(ReadLine(ctx));
    try {
      return trimSpace(readLineWatched(ctx, watch));
    } catch (const Abandoned&) {
      *ctx.err << "\n" << std::flush;
      throw;
    }
  }
  TerminalMode raw(ctx.inFd, [](termios& t) { ::cfmakeraw(&t); });
  if (!raw.ok()) return readSecretNoEcho(ctx, watch);
  try {
    return readSecretRaw(ctx, watch);
  } catch (const Interrupted&) {
    // Ctrl+C: the terminal first, then the conventional status.
    raw.restore();
    ctx.exit(kExitInterrupted);
    throw Error("interrupted");  // only when exit() returns
  }
}

}  // namespace

std::string ReadSecret(const Context& ctx, std::string_view prompt) { return readSecret(ctx, prompt, nullptr); }

std::optional<std::string> ReadSecretUnless(const Context& ctx, std::string_view prompt, int wake,
                                            std::chrono::steady_clock::time_point deadline) {
  const Watch watch{wake, deadline};
  try {
    return readSecret(ctx, prompt, ctx.inFd >= 0 ? &watch : nullptr);
  } catch (const Abandoned&) {
    return std::nullopt;
  }
}

size_t SelectItem(const Context& ctx, std::string_view title, const std::vector<std::string>& items,
                  std::string_view answeringFlag) {
  if (items.empty()) throw Error("no items to select from");
  auto& err = *ctx.err;
  err << title << '\n';
  for (size_t i = 0; i < items.size(); ++i) err << "  [" << (i + 1) << "] " << items[i] << '\n';
  for (;;) {
    Promptf(ctx, "Select [1-" + std::to_string(items.size()) + "]: ");
    std::string answer = trimSpace(readAnswerTo(ctx, title, answeringFlag));
    long long n = 0;
    auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), n);
    if (!answer.empty() && ec == std::errc() && end == answer.data() + answer.size() && n >= 1 &&
        static_cast<unsigned long long>(n) <= items.size())
      return static_cast<size_t>(n - 1);
    err << "Invalid selection\n";
  }
}

void OpenBrowser(const Context& ctx, const std::string& url) {
  ProcessSpec spec;
  spec.env = ctx.env;
#if defined(_WIN32)
  spec.argv = {"rundll32", "url.dll,FileProtocolHandler", url};
#elif defined(__APPLE__)
  spec.argv = {"open", url};
#else
  std::string browser = ctx.env.get("BROWSER");
  // $BROWSER may list several programs separated by colons; use the first.
  if (!browser.empty()) browser = split(browser, ':').front();
  spec.argv = {browser.empty() ? std::string("xdg-open") : browser, url};
#endif
  startDetached(spec);
}

}  // namespace dz::term
