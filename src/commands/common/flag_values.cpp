#include "commands/common/flag_values.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/atomic_file.hpp"
#include "commands/common/binding.hpp"
#include "config/config.hpp"
#include "state/state.hpp"
#include "term/visible.hpp"

namespace dz::commands {

namespace {

using Candidates = std::vector<cli::ValueCandidate>;

// The directory's state file as it is; a missing, unreadable or broken one
// offers nothing (and is never migrated or rewritten from here).
std::shared_ptr<state::File> stateFileAsIs(const Context& ctx) {
  try {
    std::string text;
    const auto path = stateFilePath(ctx);
    if (!readFileIfExists(path, text)) return nullptr;
    return state::DecodeFile(text, path);
  } catch (const std::exception&) {
    return nullptr;
  }
}

Candidates targets(const Context& ctx) {
  Candidates out;
  auto file = stateFileAsIs(ctx);
  if (!file) return out;
  const std::string active = file->SelectedTargetName();
  for (const auto& name : file->TargetNames()) {
    const auto& t = file->Target(name);
    std::string what = !t->StackName.empty() ? "stack " + t->StackName : !t->PageName.empty() ? "page " + t->PageName : "";
    if (name == active) what = what.empty() ? "active" : what + ", active";
    out.push_back({name, term::visible(what)});
  }
  return out;
}

// The IDs stored in the targets, each once, with what it names.
Candidates boundIDs(const Context& ctx, int64_t state::State::*id, std::string state::State::*name) {
  Candidates out;
  auto file = stateFileAsIs(ctx);
  if (!file) return out;
  for (const auto& targetName : file->TargetNames()) {
    const auto& t = *file->Target(targetName);
    if (t.*id == 0) continue;
    const std::string value = std::to_string(t.*id);
    if (std::any_of(out.begin(), out.end(), [&](const auto& c) { return c.value == value; })) continue;
    const std::string where = "target " + targetName;
    out.push_back({value, term::visible((t.*name).empty() ? where : fmt::format("{} ({})", t.*name, where))});
  }
  return out;
}

Candidates companies(const Context& ctx) {
  Candidates out;
  try {
    for (const auto& c : config::Read(ctx.env).Companies)
      out.push_back({std::to_string(c.ID), term::visible(c.Name.empty() ? c.Email : c.Name)});
  } catch (const std::exception&) {
    // Not logged in, or no readable configuration: nothing to offer.
  }
  return out;
}

}  // namespace

void addSharedFlagValues(cli::Command& root) {
  root.completeValues("target", targets);
  root.completeValues("stack-id", [](const Context& ctx) {
    return boundIDs(ctx, &state::State::StackID, &state::State::StackName);
  });
  root.completeValues("page-id", [](const Context& ctx) {
    return boundIDs(ctx, &state::State::PageID, &state::State::PageName);
  });
  root.completeValues("company-id", companies);
  root.completeValues("company", companies);
  root.completeDirectories("dir");
}

}  // namespace dz::commands
