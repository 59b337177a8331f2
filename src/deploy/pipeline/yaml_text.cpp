/*
 * Helpers that quote a text or indent a script for YAML.
 */
#include "deploy/pipeline/yaml_text.hpp"

#include "base/json.hpp"

namespace dz::deploy {

std::string yamlString(std::string_view s) { return json::write(json::Value(std::string(s))); }

std::string indentCICDScript(std::string_view script, int spaces) {
  const std::string pad(static_cast<size_t>(spaces), ' ');
  std::string out = pad;
  for (char c : script) {
    out += c;
    // A final line break is followed by a line of blanks.
    if (c == '\n') out += pad;
  }
  return out;
}

}  // namespace dz::deploy
