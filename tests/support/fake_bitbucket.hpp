#pragma once
// An in-process stand-in for Bitbucket Cloud's REST API (under /2.0 of one
// loopback address): repositories, paged repository pipeline variables
// that it creates and updates by UUID, and the runner listings of a
// repository and of its workspace. Only the one configured bearer token
// is accepted; every request is recorded.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace dz::testing {

class FakeBitbucket {
 public:
  struct Variable {
    std::string uuid;  // "" for a variable the API shows without one
    std::string key;
    std::string value;
    bool secured = false;
  };

  FakeBitbucket();

  // The API host; tests give it as the Bitbucket API address.
  std::string baseURL() const { return http_.baseURL(); }

  // The bearer token the API accepts (default "bb-token").
  void setToken(const std::string& token);
  void addRepository(const std::string& slug, const std::string& mainBranch = "main");
  // Items per page of every listing (default 100; pagelen may lower it).
  void setPageSize(size_t n);

  void seedVariable(const std::string& slug, Variable v);
  // The repository's variables in creation order.
  std::vector<Variable> variables(const std::string& slug) const;
  // One variable by key; fails the test when it is missing.
  Variable variable(const std::string& slug, const std::string& key) const;

  // A runner record ({"uuid","name","labels","state":{"stage"}}).
  void addRepoRunner(const std::string& slug, json::Value runner);
  void addWorkspaceRunner(const std::string& workspace, json::Value runner);

  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const {
    return http_.requests(method, path);
  }
  FakeHTTPServer& http() { return http_; }

 private:
  mutable std::mutex mu_;
  std::string token_ = "bb-token";
  size_t pageSize_ = 100;
  int nextUUID_ = 1;
  std::map<std::string, std::string> repos_;  // slug -> main branch
  std::map<std::string, std::vector<Variable>> variables_;
  std::map<std::string, json::Array> repoRunners_;
  std::map<std::string, json::Array> workspaceRunners_;

  // Last, so it stops before the state its handlers use goes away.
  FakeHTTPServer http_;

  void install();
  bool authorised(const RecordedRequest& r) const;
  // One page of `items` for the request, with a `next` link when more
  // follow.
  FakeResponse page(const RecordedRequest& r, const json::Array& items) const;
};

}  // namespace dz::testing
