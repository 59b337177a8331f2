#pragma once
// A small recording HTTP site on 127.0.0.1 for the services outside the
// platform: the release site (manifest, release files, checksum lists) and
// the usage collector. Paths answer with canned bodies, or misbehave on
// purpose: a body cut short, or a body that stops arriving.
#include <chrono>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace dz::testing {

using SiteRequest = RecordedRequest;

class FakeSite {
 public:
  std::string baseURL() const { return http_.baseURL(); }

  // Any method on `path` answers `status` with `body`.
  void serve(const std::string& path, std::string body, int status = 200);
  // Announces `declaredLength` bytes, sends `body` (shorter) and closes.
  void truncate(const std::string& path, std::string body, size_t declaredLength);
  // Sends `prefix`, then nothing more until the site is destroyed.
  void stall(const std::string& path, std::string prefix, size_t declaredLength);

  std::vector<SiteRequest> requests() const { return http_.requests(); }
  // Requests for `path` with any method.
  std::vector<SiteRequest> requests(const std::string& path) const;
  // Waits (real time, bounded) until `n` requests for `path` have arrived.
  bool waitForRequests(const std::string& path, size_t n, std::chrono::milliseconds limit) const {
    return http_.waitForRequests(path, n, limit);
  }
  FakeHTTPServer& http() { return http_; }

 private:
  FakeHTTPServer http_;

  void answer(const std::string& path, FakeResponse r);
};

}  // namespace dz::testing
