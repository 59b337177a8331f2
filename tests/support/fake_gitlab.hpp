#pragma once
// An in-process stand-in for GitLab's REST API (v4) as setup-cicd uses
// it: the token's user, projects with their registry prefix, and project
// CI/CD variables. Project paths arrive as one percent-encoded segment;
// a wrong token gets 401, an unknown project 404. Every request is
// recorded.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace dz::testing {

class FakeGitLab {
 public:
  FakeGitLab();

  // The instance's web base; the API is served under /api/v4.
  std::string baseURL() const { return http_.baseURL(); }

  // A token that the API accepts (as PRIVATE-TOKEN), and its user name.
  void addToken(const std::string& token, const std::string& username);
  // A project the tokens may reach; "" as prefix: its registry is off.
  void addProject(const std::string& path, const std::string& registryPrefix);

  struct Variable {
    std::string value;
    bool masked = false;
    bool protectedFlag = false;
    bool raw = false;
    std::string variableType;
    std::string environmentScope;
  };
  // The stored variables of a project, by key.
  std::map<std::string, Variable> variables(const std::string& project) const;

  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const {
    return http_.requests(method, path);
  }
  FakeHTTPServer& http() { return http_; }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> tokens_;                    // token -> user name
  std::map<std::string, std::string> projects_;                  // path -> registry prefix
  std::map<std::string, std::map<std::string, Variable>> vars_;  // path -> key -> variable

  // Last, so it stops before the state its handlers use goes away.
  FakeHTTPServer http_;

  void install();
};

}  // namespace dz::testing
