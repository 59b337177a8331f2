#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dz {

// A snapshot of environment variables. Commands read the environment only
// through this, so tests can run them with an environment of their own.
class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  static Environment fromProcess();

  std::optional<std::string> lookup(const std::string& name) const;
  // The value, or "" when unset.
  std::string get(const std::string& name) const;
  void set(const std::string& name, std::string value) { vars_[name] = std::move(value); }
  void unset(const std::string& name) { vars_.erase(name); }
  // "NAME=value" entries, for starting child processes.
  std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace dz
