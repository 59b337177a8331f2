/*
 * Talks to the loopback callback server over a real socket, to pin down both the bytes it answers
 * and the query it hands to its handler. The test sends each raw request through exchange, which
 * returns once the server has closed the connection. Requests that must be refused go first and
 * may not reach the handler; one valid request follows, and its decoded parameters are compared as
 * a whole.
 */
#include "commands/account/callback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace dz {
namespace {

// Sends raw bytes to the server and reads until it closes the connection.
std::string exchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // send may accept just part of the data, so the rest is sent in a loop. The server can close
  // early, as with the oversized header, and MSG_NOSIGNAL turns that into an error return instead
  // of a SIGPIPE that would end the test program.
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(CallbackServer, AnswersOnlyTheCallbackAndDecodesItsQuery) {
  // The handler runs while this thread waits inside exchange, hence on another thread, so the
  // counter is atomic. The plain copy in seen is read after the answer has come back.
  std::atomic<int> calls{0};
  CallbackServer::Request seen;
  CallbackServer server("/callback", [&](const CallbackServer::Request& r) {
    ++calls;
    seen = r;
    return CallbackServer::Reply{200, "text/html; charset=utf-8", "<p>ok</p>"};
  });
  ASSERT_GT(server.port(), 0);

  struct Case {
    std::string request;
    std::string statusLine;
  };
  const Case cases[] = {
      {"GET /elsewhere?state=x HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"POST /callback HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /callback\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /callback HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      // A client that closes before its request is complete gets nothing.
      {"GET /callback?state=x HTTP/1.1\r\n", ""},
  };
  for (const Case& c : cases) {
    std::string answer = exchange(server.port(), c.request);
    EXPECT_EQ(answer.substr(0, c.statusLine.size()), c.statusLine) << c.request.substr(0, 40);
  }
  EXPECT_EQ(calls, 0);

  // Covers the decoding rules in one query: %2B becomes a plus sign, "+" and %20 become spaces,
  // the first of two "code" values wins, the malformed %zz stays as written, and "flag" without
  // "=" maps to an empty value.
  std::string answer = exchange(
      server.port(), "GET /callback?state=s%2B1&code=a+b%20c&code=second&token_id=7&bad=%zz&flag HTTP/1.0\r\n\r\n");
  // The body "<p>ok</p>" has 9 bytes, which is the Content-Length expected here.
  EXPECT_EQ(answer,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 9\r\n"
            "Connection: close\r\n\r\n<p>ok</p>");
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(seen.path, "/callback");
  const std::map<std::string, std::string> want = {
      {"bad", "%zz"}, {"code", "a b c"}, {"flag", ""}, {"state", "s+1"}, {"token_id", "7"}};
  EXPECT_EQ(seen.params, want);
}

}  // namespace
}  // namespace dz
