#pragma once
// A recording HTTP/2 server on 127.0.0.1 over TLS with a fresh
// self-signed certificate, offering only "h2" through ALPN as HTTP/2
// servers on the internet do; built on libnghttp2 and OpenSSL. It notes
// which connection each request came on and how many streams were open at
// once, so a test can tell requests multiplexed on one connection from
// requests sent one after another. Answers can be held back until enough
// requests have arrived, delayed, or replaced by a dropped connection.
//
// One thread serves every connection; the handler runs on it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace dz::testing {

struct H2Request {
  std::string method;
  std::string path;  // as sent, with its query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, and so on

  std::optional<std::string> header(std::string_view name) const;
};

struct H2Answer {
  int status = 200;
  std::string body = "{}";
  std::vector<std::pair<std::string, std::string>> headers = {{"content-type", "application/json"}};
  // The request's connection is closed instead, without an answer to any
  // of its streams.
  bool dropConnection = false;
};

class FakeH2Server {
 public:
  using Handler = std::function<H2Answer(const H2Request&)>;

  struct Options {
    // Each answer waits until this many requests have arrived in all, or
    // `holdLimit` has passed since its own request came (so that a test
    // whose requests never all arrive fails instead of hanging).
    size_t holdUntil = 0;
    std::chrono::milliseconds holdLimit = std::chrono::seconds(20);
    // Added to every answer, as a slow link's round trip.
    std::chrono::milliseconds delay{0};
  };

  // Without a handler every request gets 200 and "{}".
  explicit FakeH2Server(Handler handler = nullptr);
  FakeH2Server(Handler handler, Options options);
  // Closes every connection and joins the server's thread.
  ~FakeH2Server();
  FakeH2Server(const FakeH2Server&) = delete;
  FakeH2Server& operator=(const FakeH2Server&) = delete;

  // "https://127.0.0.1:<port>".
  std::string baseURL() const;
  // The server's certificate (PEM), for a client to trust.
  const std::string& certificate() const { return certificate_; }
  // Requests whose body has arrived whole, in arrival order.
  std::vector<H2Request> requests() const;
  size_t connections() const;
  // The most streams one connection had open at once.
  size_t peakOpenStreams() const;
  // Waits until `n` requests have arrived or `limit` has passed; whether
  // they did.
  bool waitForRequests(size_t n, std::chrono::milliseconds limit) const;

 private:
  struct Connection;
  struct Stream;
  struct Held;

  Handler handler_;
  Options options_;
  std::string certificate_;
  void* tls_ = nullptr;  // SSL_CTX
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::vector<H2Request> requests_;
  size_t connections_ = 0;
  size_t peakOpenStreams_ = 0;

  // The server thread's own.
  std::vector<std::unique_ptr<Connection>> open_;
  std::vector<Held> held_;
  std::thread thread_;

  void serve();
  void accept();
  // Reads what came on `c`; false when the connection is over.
  bool receive(Connection& c);
  // Sends what nghttp2 and TLS have for `c`; false when it cannot.
  void answerReady();
  void requestComplete(Connection& c, int32_t stream, const Stream& s);
  static bool flush(Connection& c);

  friend struct Callbacks;
};

}  // namespace dz::testing
