#pragma once
// Manual pages made from the command tree: the texts `--help` shows, in
// man(7) form, one page a visible command, so the pages never drift from
// the program.
#include <string>
#include <vector>

namespace dz::cli {
class Command;

struct ManPage {
  std::string fileName;  // "dorezuze-stacks-push.1"
  std::string text;      // roff source
};

// Pages for `root` and every visible command below it, parents first.
// Commands registered lazily are built. `source` fills the page footer
// ("dorezuze 1.12.5").
std::vector<ManPage> renderManPages(Command& root, const std::string& source);
}  // namespace dz::cli
