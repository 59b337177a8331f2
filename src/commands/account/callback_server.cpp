#include "commands/account/callback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/error.hpp"
#include "http/message.hpp"

namespace dz {

namespace {

// A browser's request line and headers fit easily; anything longer is not
// the callback.
constexpr size_t kMaxRequest = 16 * 1024;
// How long one connection may take to send its request or read the answer,
// so a client that stalls cannot keep the callback from others for long.
constexpr auto kConnectionLimit = std::chrono::seconds(5);

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

int remainingMillis(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd is ready for `events`; false when the deadline passes or
// the server is being stopped (`stop` readable).
bool waitFor(int fd, short events, int stop, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    int n = ::poll(p, 2, remainingMillis(deadline));
    if (n > 0) return p[1].revents == 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// The answer is sent even while the server is being stopped (the login may
// already have what it needs when the browser reads its page); only the
// connection's deadline bounds it.
void writeAll(int fd, const std::string& data, std::chrono::steady_clock::time_point deadline) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!waitFor(fd, POLLOUT, -1, deadline)) return;
      continue;
    }
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::map<std::string, std::string> parseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string key = http::queryUnescape(part.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : http::queryUnescape(part.substr(eq + 1));
    out.emplace(std::move(key), std::move(value));  // keeps the first
  }
  return out;
}

}  // namespace

CallbackServer::CallbackServer(std::string path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {
  int pipeFDs[2];
  if (::pipe2(pipeFDs, O_CLOEXEC) != 0) throw Error(fmt::format("bind callback port: {}", std::strerror(errno)));
  stopRead_ = pipeFDs[0];
  stopWrite_ = pipeFDs[1];
  listenFD_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listenFD_ < 0 || ::bind(listenFD_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFD_, 16) != 0 || ::getsockname(listenFD_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    if (listenFD_ >= 0) ::close(listenFD_);
    ::close(stopRead_);
    ::close(stopWrite_);
    throw Error(fmt::format("bind callback port: cannot listen on 127.0.0.1: {}", std::strerror(err)));
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

CallbackServer::~CallbackServer() {
  char byte = 0;
  while (::write(stopWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(listenFD_);
  ::close(stopRead_);
  ::close(stopWrite_);
}

void CallbackServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFD_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int conn = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) continue;
    answer(conn);
    ::close(conn);
  }
}

void CallbackServer::answer(int conn) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectionLimit;
  std::string request;
  Reply reply;
  for (;;) {
    size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) end = request.find("\n\n");
    if (end != std::string::npos ? end > kMaxRequest : request.size() > kMaxRequest) {
      reply = {431, "text/plain; charset=utf-8", "request too large"};
      break;
    }
    if (end != std::string::npos) break;
    if (!waitFor(conn, POLLIN, stopRead_, deadline)) {
      reply = {408, "text/plain; charset=utf-8", "request timed out"};
      break;
    }
    char buf[4096];
    ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;  // the client went away: nobody to answer
    request.append(buf, static_cast<size_t>(n));
  }
  if (reply.status == 200) {
    // "GET /callback?state=…&code=… HTTP/1.1"
    std::string_view line(request);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.substr(sp2 + 1).substr(0, 5) != "HTTP/") {
      reply = {400, "text/plain; charset=utf-8", "bad request"};
    } else {
      std::string_view method = line.substr(0, sp1);
      std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      size_t q = target.find('?');
      Request req;
      req.path = std::string(target.substr(0, q));
      if (req.path != path_) {
        reply = {404, "text/plain; charset=utf-8", "not found"};
      } else if (method != "GET") {
        reply = {405, "text/plain; charset=utf-8", "method not allowed"};
      } else {
        if (q != std::string_view::npos) req.params = parseQuery(target.substr(q + 1));
        try {
          reply = handler_(req);
        } catch (const std::exception&) {
          reply = {500, "text/plain; charset=utf-8", "internal error"};
        }
      }
    }
  }
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                                reply.status, reasonPhrase(reply.status), reply.contentType, reply.body.size());
  out += reply.body;
  writeAll(conn, out, deadline);
  // Closing with unread bytes would reset the connection, and the client
  // could lose the answer: read what it still sends until it closes (within
  // the same limits).
  ::shutdown(conn, SHUT_WR);
  size_t drained = 0;
  while (drained < kMaxRequest * 4 && waitFor(conn, POLLIN, stopRead_, deadline)) {
    char buf[4096];
    ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

}  // namespace dz
