/*
 * Prints what a push would do, reading a finished deploy::DryRunPlan and changing nothing on the
 * stack. printDryRun writes to ctx.out in the order of a push: lease, stack machine, images,
 * compose file, closing line. For the compose file it calls unifiedDiff, which puts both texts in
 * a temporary directory, runs the external diff program on them through ctx.processes and returns
 * its capped output. An empty result from unifiedDiff means the texts are equal, and printDryRun
 * relies on that to word its line.
 */
#include "commands/stacks/push_dry_run.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"
#include "base/units.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/visible.hpp"

namespace dz::commands::stacks {

namespace {

constexpr size_t kMaxDiffLines = 200;

// Drops a "sha256:" prefix and keeps at most 12 characters: "sha256:0123456789abcdef" becomes
// "0123456789ab". A shorter ID comes back whole, since substr stops at the end of the string.
std::string shortID(const std::string& id) {
  std::string s = startsWith(id, "sha256:") ? id.substr(7) : id;
  return s.substr(0, 12);
}

void line(const Context& ctx, const std::string& label, const std::string& text) {
  *ctx.out << "    " << label << " " << text << "\n";
}

}  // namespace

std::string unifiedDiff(const Context& ctx, const std::string& before, const std::string& after,
                        const std::string& beforeLabel, const std::string& afterLabel) {
  // Equal texts leave here, so from this point on diff must find a difference.
  if (before == after) return "";
  std::string base = ctx.env.get("TMPDIR");
  if (base.empty()) base = "/tmp";
  // mkdtemp replaces the six X's in place, so it needs a writable buffer, and pattern holds the
  // real directory name afterwards.
  std::string pattern = base + "/dorezuze-diff-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw Error("diff: cannot make a temporary directory in " + base);
  const std::filesystem::path dir = pattern;
  // Removes the directory on return and on every throw below. The error_code overload reports a
  // failed removal without an exception, which must not leave a destructor.
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir};
  writeFileAtomic(dir / "before", before);
  writeFileAtomic(dir / "after", after);
  ProcessSpec spec;
  // The labels take the place of the temporary paths in the diff header.
  spec.argv = {"diff", "-u", "--label", beforeLabel, "--label", afterLabel, (dir / "before").string(),
               (dir / "after").string()};
  spec.env = ctx.env;
  spec.captureStdout = true;
  spec.captureStderr = true;
  ProcessResult r = ctx.processes->run(spec);
  // diff exits with 0 for equal files, 1 for differences and 2 for trouble. The texts are known to
  // differ, so anything but 1 is an error.
  if (r.exitCode != 1) throw Error("diff: " + trimSpace(r.err.empty() ? r.out : r.err));
  std::vector<std::string> lines = split(r.out, '\n');
  // The newline ending the output can leave an empty last piece; it must not count as a line or
  // double the final newline added below.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The surplus is counted before the cut: 250 lines become the first 200 and "... 50 more lines".
  if (lines.size() > kMaxDiffLines) {
    size_t more = lines.size() - kMaxDiffLines;
    lines.resize(kMaxDiffLines);
    lines.push_back(fmt::format("... {} more lines", more));
  }
  return join(lines, "\n") + "\n";
}

void printDryRun(const Context& ctx, const deploy::DryRunPlan& plan) {
  *ctx.out << term::stepLabel("Dry run: what a push would do") << "\n";
  line(ctx, term::okLabel(),
       plan.sleepy ? "Maintenance lease: would be taken (the stack is sleepy) and released at the end"
                   : "Maintenance lease: not needed (the stack is awake)");
  const std::string ep =
      term::shownText(fmt::format("{}@{}:{}", plan.endpoint.user, plan.endpoint.host, plan.endpoint.port));
  if (plan.reached)
    line(ctx, term::okLabel(), "Stack machine " + ep + " answers over SSH");
  else
    line(ctx, term::yellow("!"),
         fmt::format("Stack machine {} cannot be reached ({}); what it already holds is unknown", ep,
                     term::shownText(plan.unreachable)));
  for (const auto& img : plan.images) {
    const std::string tag = term::shownText(img.tag);
    // A problem with one image is reported and the loop goes on, so the remaining images are still
    // listed.
    if (!img.problem.empty()) {
      line(ctx, term::yellow("!"), fmt::format("Image {}: not on the local engine ({})", tag, term::shownText(img.problem)));
      continue;
    }
    std::string what = fmt::format("Image {} ({}, {} unpacked): {} layer{}", tag, shortID(img.id),
                                   formatByteCount(static_cast<int64_t>(img.size)), img.layers, img.layers == 1 ? "" : "s");
    // Without a connection nothing is known about the layers on the stack, so the line ends at the
    // total.
    if (plan.reached) {
      std::string toSend, onStack;
      // The byte sizes are optional, the layer counts are not: 8 layers with 3 present read "5 to
      // send, 3 already on the stack", with sizes in brackets only when known.
      if (img.bytes) {
        toSend = " (" + formatByteCount(static_cast<int64_t>(img.bytes->missing)) + ")";
        onStack = " (" + formatByteCount(static_cast<int64_t>(img.bytes->present)) + ")";
      }
      what += fmt::format(", {} to send{}, {} already on the stack{}", img.layers - img.present, toSend, img.present,
                          onStack);
    }
    line(ctx, term::okLabel(), what);
  }
  if (!plan.current) {
    line(ctx, term::okLabel(), fmt::format("{} would be uploaded ({} bytes; no release recorded to compare with)",
                                           deploy::kComposeFile, plan.compose.size()));
  } else {
    std::string diff = unifiedDiff(ctx, plan.current->compose, plan.compose,
                                   fmt::format("release {}", plan.current->id), deploy::kComposeFile);
    if (diff.empty()) {
      line(ctx, term::okLabel(),
           fmt::format("{} would be uploaded, unchanged since release {}", deploy::kComposeFile, plan.current->id));
    } else {
      line(ctx, term::okLabel(),
           fmt::format("{} would be uploaded, changed since release {}:", deploy::kComposeFile, plan.current->id));
      *ctx.out << term::visible(diff, {.keepNewlines = true, .keepTabs = true});
    }
  }
  *ctx.out << "Dry run: nothing was sent, uploaded or brought up.\n";
  ctx.out->flush();
}

}  // namespace dz::commands::stacks
