#include "deploy/image_names.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "sshx/quote.hpp"

namespace dz::deploy {

std::string parseLoadedImageRef(std::string_view output) {
  std::string ref;
  for (const auto& raw : split(output, '\n')) {
    const std::string line = trimSpace(raw);
    std::string rest;
    if (startsWith(line, "Loaded image ID:"))
      rest = trimSpace(std::string_view(line).substr(16));
    else if (startsWith(line, "Loaded image:"))
      rest = trimSpace(std::string_view(line).substr(13));
    if (!rest.empty()) ref = rest;
  }
  if (ref.empty()) throw Error("could not find loaded image reference");
  return ref;
}

std::vector<std::string> imageTagAliases(const std::string& tag) {
  std::vector<std::string> aliases{tag};
  constexpr std::string_view kLocal = "localhost/";
  if (startsWith(tag, kLocal)) {
    aliases.push_back(tag.substr(kLocal.size()));
  } else if (tag.find('/') == std::string::npos) {
    aliases.push_back(std::string(kLocal) + tag);
  }
  return uniqueStrings(aliases);
}

std::string fullImageName(const std::string& name) {
  const std::string hub = "docker.io/";
  std::string full = name;
  const size_t slash = name.find('/');
  const std::string first = slash == std::string::npos ? "" : name.substr(0, slash);
  if (first.find_first_of(".:") == std::string::npos && first != "localhost")
    full.insert(0, slash == std::string::npos ? hub + "library/" : hub);
  else if (first + "/" == hub && name.find('/', hub.size()) == std::string::npos)
    full.insert(hub.size(), "library/");
  const size_t last = full.rfind('/');
  if (full.find(':', last) == std::string::npos && full.find('@') == std::string::npos) full += ":latest";
  return full;
}

std::string remoteRetagCommand(const std::string& ref, const std::vector<std::string>& aliases) {
  std::vector<std::string> commands;
  for (const auto& alias : uniqueStrings(aliases))
    if (alias != ref) commands.push_back("docker tag " + shellQuote(ref) + " " + shellQuote(alias));
  if (commands.empty()) return "";
  return "sh -c " + shellQuote("set -e; " + join(commands, "; "));
}

std::vector<std::string> uniqueStrings(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& s : items)
    if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  return out;
}

std::string shellQuote(std::string_view s) { return sshx::shellEscape(s); }

}  // namespace dz::deploy
