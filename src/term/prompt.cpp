#include "term/prompt.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/error.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"

namespace dz::term {

void Promptf(const Context& ctx, std::string_view text) {
  *ctx.err << text;
  ctx.err->flush();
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

// Puts the terminal in raw mode and puts it back on every way out.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) return;
    termios raw = saved_;
    ::cfmakeraw(&raw);
    ok_ = ::tcsetattr(fd, TCSAFLUSH, &raw) == 0;
  }
  ~RawMode() {
    if (ok_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  termios saved_{};
  bool ok_ = false;
};

std::string readSecretRaw(const Context& ctx, RawMode& raw) {
  (void)raw;
  std::string collected;
  auto& err = *ctx.err;
  for (;;) {
    unsigned char b;
    ssize_t n = ::read(ctx.inFd, &b, 1);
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
      throw Error("interrupted");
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

// Terminal without raw mode: read with echo switched off.
std::string readSecretNoEcho(const Context& ctx) {
  termios saved{};
  bool restored = ::tcgetattr(ctx.inFd, &saved) != 0;
  if (!restored) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(ctx.inFd, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::exception_ptr failure;
  try {
    line = ReadLine(ctx);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!restored) ::tcsetattr(ctx.inFd, TCSAFLUSH, &saved);
  *ctx.err << "\n" << std::flush;
  if (failure) std::rethrow_exception(failure);
  return trimSpace(line);
}

}  // namespace

std::string ReadSecret(const Context& ctx, std::string_view prompt) {
  Promptf(ctx, prompt);
  if (!ctx.stdinIsTerminal()) return trimSpace(ReadLine(ctx));
  RawMode raw(ctx.inFd);
  if (!raw.ok()) return readSecretNoEcho(ctx);
  return readSecretRaw(ctx, raw);
}

size_t SelectItem(const Context& ctx, std::string_view title, const std::vector<std::string>& items) {
  if (items.empty()) throw Error("no items to select from");
  auto& err = *ctx.err;
  err << title << '\n';
  for (size_t i = 0; i < items.size(); ++i) err << "  [" << (i + 1) << "] " << items[i] << '\n';
  for (;;) {
    Promptf(ctx, "Select [1-" + std::to_string(items.size()) + "]: ");
    std::string answer = trimSpace(ReadLine(ctx));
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
