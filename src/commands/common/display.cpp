#include "commands/common/display.hpp"

#include "base/strings.hpp"

namespace dz::commands {

std::string companyLabel(int64_t id, const std::string& name, const std::string& email) {
  const std::string& label = !name.empty() ? name : email;
  if (label.empty()) return std::to_string(id);
  if (id == 0) return label;
  return label + " (" + std::to_string(id) + ")";
}

std::string formatDomains(const std::vector<std::string>& domains) {
  if (domains.empty()) return "";
  std::string all = join(domains, ", ");
  if (all.size() <= 80) return all;
  std::string taken;
  for (const auto& d : domains) {
    std::string next = taken.empty() ? d : taken + ", " + d;
    if (next.size() > 78) break;
    taken = std::move(next);
  }
  if (taken.empty()) return domains.front().substr(0, 78) + "..";
  return taken + "..";
}

std::string formatDomainString(const std::string& text) {
  std::vector<std::string> pieces;
  std::string cur;
  auto flush = [&] {
    std::string t = trimSpace(cur);
    if (!t.empty()) pieces.push_back(t);
    cur.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',')
      flush();
    else
      cur += c;
  }
  flush();
  if (pieces.empty()) return text;
  return formatDomains(pieces);
}

std::string commandWithTarget(const std::string& command, const std::string& target) {
  std::string t = trimSpace(target);
  if (t.empty()) return command;
  if (t.find_first_of(" \t\n\r\"'") != std::string::npos) t = quote(t);
  return command + " --target " + t;
}

}  // namespace dz::commands
