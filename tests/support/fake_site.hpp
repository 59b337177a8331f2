#pragma once
// A small recording HTTP site on 127.0.0.1 for the services outside the
// platform: the release site (manifest, release files, checksum lists) and
// the usage collector. Paths answer with canned bodies, or misbehave on
// purpose: a body cut short, or a body that stops arriving.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace dz::testing {

struct SiteRequest {
  std::string method;
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::optional<std::string> header(const std::string& lowerName) const;
};

class FakeSite {
 public:
  FakeSite();
  ~FakeSite();
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  std::string baseURL() const;

  // Any method on `path` answers `status` with `body`.
  void serve(const std::string& path, std::string body, int status = 200);
  // Announces `declaredLength` bytes, sends `body` (shorter) and closes.
  void truncate(const std::string& path, std::string body, size_t declaredLength);
  // Sends `prefix`, then nothing more until the site is destroyed.
  void stall(const std::string& path, std::string prefix, size_t declaredLength);

  std::vector<SiteRequest> requests() const;
  std::vector<SiteRequest> requests(const std::string& path) const;
  // Waits (real time, bounded) until `n` requests for `path` have arrived.
  bool waitForRequests(const std::string& path, size_t n, std::chrono::milliseconds limit) const;

 private:
  struct Answer {
    enum Kind { Normal, Truncated, Stalled } kind = Normal;
    int status = 200;
    std::string body;
    size_t declaredLength = 0;
  };
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  std::vector<SiteRequest> requests_;
  bool stopping_ = false;
};

}  // namespace dz::testing
