#include "cli/help.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "cli/command.hpp"

namespace dz::cli {

std::vector<const Command*> visibleChildren(const Command& cmd) {
  std::vector<const Command*> out;
  for (const auto& c : cmd.children())
    if (!c->hidden) out.push_back(c.get());
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
  return out;
}

bool hasVisibleFlags(const Command& cmd, bool inherited) {
  return std::any_of(cmd.flags().begin(), cmd.flags().end(),
                     [&](const FlagInfo& f) { return !f.hidden && f.inherited == inherited; });
}

namespace {

std::string trimTrailingSpace(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

std::string renderFlagUsages(const Command& cmd, bool inherited) {
  std::vector<const FlagInfo*> flags;
  for (const auto& f : cmd.flags()) flags.push_back(&f);
  std::sort(flags.begin(), flags.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const FlagInfo* fp : flags) {
    const FlagInfo& f = *fp;
    if (f.hidden || f.inherited != inherited) continue;
    std::string left = f.shorthand.empty() ? "      --" + f.name : "  -" + f.shorthand + ", --" + f.name;
    if (!f.typeName.empty()) left += " " + f.typeName;
    std::string right = f.help;
    if (!f.defaultText.empty()) right += " (default " + f.defaultText + ")";
    width = std::max(width, left.size());
    lines.emplace_back(left, right);
  }
  std::string out;
  for (const auto& [left, right] : lines) out += left + std::string(width - left.size(), ' ') + "   " + right + "\n";
  return out;
}

std::string renderHelp(const Command& cmd) {
  std::string out;
  const std::string& text = cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp;
  if (!text.empty()) out += trimTrailingSpace(text) + "\n\n";

  auto children = visibleChildren(cmd);
  if (!cmd.runnable() && children.empty()) return out;
  out += "Usage:";
  if (cmd.runnable()) {
    std::string useLine = cmd.parent() ? cmd.parent()->path() + " " + cmd.use : cmd.use;
    if (hasVisibleFlags(cmd, false) && useLine.find("[flags]") == std::string::npos) useLine += " [flags]";
    out += "\n  " + useLine;
  }
  if (!children.empty()) out += "\n  " + cmd.path() + " [command]";
  if (!cmd.aliases.empty()) out += "\n\nAliases:\n  " + cmd.name() + ", " + join(cmd.aliases, ", ");
  if (!children.empty()) {
    size_t pad = 11;
    for (auto* c : children) pad = std::max(pad, c->name().size());
    out += "\n\nAvailable Commands:";
    for (auto* c : children) out += "\n  " + c->name() + std::string(pad - c->name().size(), ' ') + " " + c->shortHelp;
  }
  if (hasVisibleFlags(cmd, false)) out += "\n\nFlags:\n" + trimTrailingSpace(renderFlagUsages(cmd, false));
  if (hasVisibleFlags(cmd, true)) out += "\n\nGlobal Flags:\n" + trimTrailingSpace(renderFlagUsages(cmd, true));
  if (!children.empty()) out += "\n\nUse \"" + cmd.path() + " [command] --help\" for more information about a command.";
  out += "\n";
  return out;
}

}  // namespace dz::cli
