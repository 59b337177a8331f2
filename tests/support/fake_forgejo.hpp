#pragma once
// An in-process stand-in for a Forgejo server's REST API (v1) as
// setup-cicd uses it, optionally under a sub-path: the token's user,
// repository Actions secrets (recorded as stored) and the repository's
// runners, paged by `limit` and `page`. Tokens arrive as "Authorization:
// token <token>"; an unknown token gets 401, an unknown repository 404.
// Every request is recorded.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace dz::testing {

class FakeForgejo {
 public:
  // `subPath` ("" or "/git") is where the server is installed.
  explicit FakeForgejo(std::string subPath = "");

  // The server's web base, sub-path included; the API is under /api/v1.
  std::string baseURL() const { return http_.baseURL() + subPath_; }
  // Where the API paths of requests() start.
  std::string apiPath(const std::string& path) const { return subPath_ + "/api/v1" + path; }

  // A token the API accepts and its user's login ("" answers an empty
  // login).
  void addToken(const std::string& token, const std::string& login);
  void removeToken(const std::string& token);
  void addRepository(const std::string& slug);
  // A runner record ({"id","name","status","labels"}) of the repository.
  void addRunner(const std::string& slug, json::Value runner);
  // The largest page the server hands out (default 50).
  void setMaxPage(size_t n);

  // The stored secrets of a repository, by name.
  std::map<std::string, std::string> secrets(const std::string& slug) const;

  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const {
    return http_.requests(method, path);
  }
  FakeHTTPServer& http() { return http_; }

 private:
  std::string subPath_;
  mutable std::mutex mu_;
  size_t maxPage_ = 50;
  std::map<std::string, std::string> tokens_;                          // token -> login
  std::map<std::string, std::map<std::string, std::string>> secrets_;  // slug -> name -> value
  std::map<std::string, json::Array> runners_;                         // slug -> runners

  // Last, so it stops before the state its handlers use goes away.
  FakeHTTPServer http_;

  void install();
};

}  // namespace dz::testing
