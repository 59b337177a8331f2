/*
 * Turns typed text into runner labels, and a forge's runner list into menu entries. Both
 * directions pass labels through validateCICDRunnerLabel, but a bad typed label throws while a bad
 * one on a runner is left out of the menu.
 */
#include "deploy/pipeline/forgejo_runners.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "deploy/pipeline/validate.hpp"
#include "forge/github.hpp"

namespace dz::deploy {

namespace {
bool isControl(int cp) { return (cp >= 0 && cp <= 31) || (cp >= 127 && cp <= 159); }
}  // namespace

std::vector<std::string> forgejoRunnerLabels(std::string_view text) {
  // The loop has no step of its own; decodeRune moves i. Checking before the trim means a tab at a
  // label's edge is refused rather than trimmed away.
  for (size_t i = 0; i < text.size();)
    if (isControl(decodeRune(text, i))) throw Error("runner labels must not contain control characters");
  std::vector<std::string> out;
  for (const auto& part : split(text, ',')) {
    std::string label = trimSpace(part);
    validateCICDRunnerLabel(label);
    if (std::find(out.begin(), out.end(), label) == out.end()) out.push_back(std::move(label));
  }
  return out;
}

std::vector<CICDRunnerChoice> forgejoRunnerChoices(const std::vector<forge::ForgejoRunner>& runners) {
  std::map<std::string, std::vector<std::string>> byLabel;  // byte order of labels
  for (const auto& r : runners) {
    // Kept per runner, so a runner that lists a label twice is named once under it.
    std::vector<std::string> seen;
    for (const auto& label : r.Labels) {
      if (std::find(seen.begin(), seen.end(), label) != seen.end()) continue;
      seen.push_back(label);
      try {
        validateCICDRunnerLabel(label);
      } catch (const Error&) {
        continue;  // a label no workflow can name
      }
      byLabel[label].push_back(fmt::format("{} ({})", forge::shownText(r.Name), forge::shownText(r.Status)));
    }
  }
  std::vector<CICDRunnerChoice> out;
  for (auto& [label, descriptions] : byLabel) {
    // Sorted so that the text does not depend on the order of the runners, e.g. "docker — a
    // (idle), b (offline)".
    std::sort(descriptions.begin(), descriptions.end());
    out.push_back({label, label + " — " + join(descriptions, ", ")});
  }
  return out;
}

}  // namespace dz::deploy
