/*
 * Runs one background thread that accepts connections one at a time, stores each request's raw
 * bytes and sends the canned body. The constructor binds the port before starting the thread, so
 * baseURL() is usable at once. The mutex guards the request list and the stop flag, which the test
 * and the thread share.
 */
#include "support/fake_raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace dz::testing {

FakeRawHTTP::FakeRawHTTP(std::string body) : body_(std::move(body)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname below reads back which.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeRawHTTP::~FakeRawHTTP() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Join before closing, because serve() still polls the descriptor until it sees the flag.
  thread_.join();
  ::close(listenFd_);
}

std::string FakeRawHTTP::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> FakeRawHTTP::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> FakeRawHTTP::headerLines(size_t n) const {
  auto all = requests();
  std::vector<std::string> lines;
  if (n >= all.size()) return lines;
  const std::string& r = all[n];
  size_t end = r.find("\r\n\r\n");
  size_t pos = r.find("\r\n");  // skip the request line
  while (pos != std::string::npos && pos < end) {
    size_t next = r.find("\r\n", pos + 2);
    // Skips the 2-byte line end at pos: with pos 14 and next 23, the line is the 7 bytes from 16.
    lines.push_back(r.substr(pos + 2, next - pos - 2));
    pos = next;
  }
  return lines;
}

void FakeRawHTTP::serve() {
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    pollfd p{listenFd_, POLLIN, 0};
    // The short timeout makes the loop recheck stopping_ about every 20 ms.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void FakeRawHTTP::handle(int fd) {
  std::string data;
  char buf[4096];
  size_t headEnd = std::string::npos;
  size_t want = 0;
  // Allows 100 quiet polls of 20 ms, about 2 seconds in total, before answering with whatever
  // arrived.
  for (int idle = 0; idle < 100;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      ++idle;
      continue;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (headEnd == std::string::npos) {
      headEnd = data.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      size_t cl = 0;
      for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
        auto at = data.find(name);
        // 18 is the length of either name, including its leading line end and trailing space.
        if (at != std::string::npos && at < headEnd) cl = std::stoul(data.substr(at + 18));
      }
      want = headEnd + 4 + cl;
    }
    if (data.size() >= want) break;
  }
  {
    // Stored before the reply, so a client holding its answer can already find its request.
    std::lock_guard lock(mu_);
    requests_.push_back(data);
  }
  std::string res =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
      "\r\nConnection: close\r\n\r\n" + body_;
  ::send(fd, res.data(), res.size(), MSG_NOSIGNAL);
}

}  // namespace dz::testing
