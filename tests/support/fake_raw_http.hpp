#pragma once
// A bare HTTP/1.1 listener on 127.0.0.1 that keeps each request exactly as
// it came off the wire and answers every request with one canned response.
// For checks the full fake cannot make because its HTTP library tidies
// requests up (for example it drops headers with empty values).
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dz::testing {

class FakeRawHTTP {
 public:
  // `body` is sent with status 200 and Content-Type application/json.
  explicit FakeRawHTTP(std::string body = "{}");
  ~FakeRawHTTP();
  FakeRawHTTP(const FakeRawHTTP&) = delete;
  FakeRawHTTP& operator=(const FakeRawHTTP&) = delete;

  std::string baseURL() const;
  // Raw requests received so far (request line, headers and body).
  std::vector<std::string> requests() const;
  // Header lines of the n-th request, without their line ends.
  std::vector<std::string> headerLines(size_t n = 0) const;

 private:
  std::string body_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  bool stopping_ = false;

  void serve();
  void handle(int fd);
};

}  // namespace dz::testing
