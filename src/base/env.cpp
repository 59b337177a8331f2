/*
 * Copies the process environment into a map of its own, so later edits touch that copy and not the
 * process; entries() turns the map back into strings, sorted by name.
 */
#include "base/env.hpp"

extern char** environ;

namespace dz {

Environment Environment::fromProcess() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // The first "=" splits the entry, so "A=b=c" gives A the value "b=c". A repeated name keeps
    // its first value.
    vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return Environment(std::move(vars));
}

std::optional<std::string> Environment::lookup(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::string Environment::get(const std::string& name) const { return lookup(name).value_or(""); }

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [k, v] : vars_) out.push_back(k + "=" + v);
  return out;
}

}  // namespace dz
