/*
 * Lists the releases recorded on the stack machine, as a table or as JSON. runReleases resolves
 * the target, fetches the list over SSH inside withStackMachine, and formats it once that call has
 * returned. The table code takes the last element as the current release, so it depends on the
 * store's order of oldest first.
 */
#include "commands/stacks/releases.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/display.hpp"
#include "commands/stacks/stack_machine.hpp"
#include "deploy/release_store.hpp"
#include "term/color.hpp"
#include "term/table.hpp"
#include "term/visible.hpp"

namespace dz::commands::stacks {

namespace {

struct ReleasesOptions {
  bool json = false;
  bool insecure = false;
  std::string target;
};

// "app:latest@0123abcd4567": each image with the start of its ID.
std::string imagesCell(const deploy::Release& r) {
  // An ID loses its "sha256:" prefix and is cut to 12 characters; a shorter one stays whole.
  // Images are joined with ", ", and a release without any shows "-".
  std::vector<std::string> parts;
  for (const auto& [name, id] : r.images) {
    std::string shortID = id;
    if (startsWith(shortID, "sha256:")) shortID = shortID.substr(7);
    parts.push_back(name + "@" + shortID.substr(0, 12));
  }
  return term::visible(parts.empty() ? "-" : join(parts, ", "));
}

// Where the release came from, "-" when no host was recorded. A rollbackOf of 0 means an ordinary
// push; with 3 the cell reads "HOST (rollback of 3)".
std::string fromCell(const deploy::Release& r) {
  std::string from = r.host.empty() ? "-" : r.host;
  if (r.rollbackOf != 0) from += fmt::format(" (rollback of {})", r.rollbackOf);
  return term::visible(from);
}

void runReleases(const Context& ctx, const ReleasesOptions& o) {
  auto target = loadTarget(ctx, o.target);
  requireInitialized(*target);
  auto cc = loadConfigAndClient(ctx);
  // Declared outside the callback so that the list outlives the connection, which is valid only
  // inside it.
  std::vector<deploy::Release> releases;
  withStackMachine(ctx, cc, *target, o.insecure, [&](sshx::Client& conn, const api::Stack&) {
    releases = deploy::RemoteReleases(conn, ctx.addresses.stackDir).list();
  });

  // Comes before the check for an empty list, so that --json prints an array even when there are
  // no releases, and no prose that a JSON reader would fail on.
  if (o.json) {
    json::Array all;
    for (const auto& r : releases) all.push_back(deploy::releaseToJSON(r));
    *ctx.out << json::pretty(all) << "\n";
    return;
  }
  if (releases.empty()) {
    *ctx.out << "No releases recorded on the stack machine yet. Run " << commandWithTarget("dorezuze stacks push", o.target)
             << " to make one.\n";
    return;
  }
  std::vector<term::TableRow> rows;
  for (const auto& r : releases) {
    // Compared by ID with the last element. back() is valid here because the empty list has
    // returned above.
    const bool current = r.id == releases.back().id;
    std::string id = std::to_string(r.id) + (current ? " *" : "");
    // The current release is marked twice, by the colour and by the " *" in the text, so the mark
    // remains where colours are not shown.
    rows.push_back({current ? term::TableCell(id, [](std::string_view s) { return term::green(s); }) : term::TableCell(id),
                    term::visible(r.time), imagesCell(r), term::visible(r.commit.empty() ? "-" : r.commit),
                    fromCell(r)});
  }
  term::renderTable(*ctx.out, term::boldHeader({"ID", "TIME", "IMAGES", "COMMIT", "FROM"}), rows);
  *ctx.out << "* current release. Bring back an earlier one with "
           << commandWithTarget("dorezuze stacks rollback --to ID", o.target) << "\n";
}

}  // namespace

std::unique_ptr<cli::Command> NewReleasesCmd() {
  auto cmd = std::make_unique<cli::Command>("releases", "List the releases recorded on the stack machine");
  cmd->longHelp =
      "Each successful push records a release on the stack machine: its images, the compose file sent,\n"
      "the time and where it came from. The newest is the current release; 'dorezuze stacks rollback'\n"
      "brings back an earlier one.";
  // The flags write through pointers into this object when the command line is parsed, after this
  // function has returned; the lambda's copy keeps it alive until then.
  auto o = std::make_shared<ReleasesOptions>();
  cmd->boolFlag("json", "", &o->json, "Print the release records as JSON");
  cmd->boolFlag("insecure-skip-host-key", "", &o->insecure, "Skip SSH host key verification");
  addTargetFlag(*cmd, &o->target);
  cmd->run = [o](cli::Invocation& inv) { runReleases(inv.ctx, *o); };
  return cmd;
}

}  // namespace dz::commands::stacks
