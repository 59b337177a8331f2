/*
 * Keeps release records and image tags on the stack machine by sending it shell scripts over SSH
 * and reading facts back from their text output. A method gathers its work into one script, so a
 * step costs one round trip, and remote output joins the error when the script fails. Callers
 * first read the releases with list() or snapshot() and pass them to record(), which takes the
 * next ID from the last one and so relies on their ascending order.
 */
#include "deploy/release_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "sshx/quote.hpp"
#include "sshx/session.hpp"
#include "term/visible.hpp"

namespace dz::deploy {

namespace {

using sshx::shellEscape;

// Bounds on what is read back from the machine.
constexpr size_t kMaxRecordBytes = 256 * 1024;
// In bytes, so that a long remote answer does not swamp an error message.
constexpr size_t kMaxShownOutput = 2000;

// Drops trailing slashes but leaves a lone "/": "/srv/stack//" gives
// "/srv/stack/.dorezuze/releases".
std::string releasesDir(const std::string& stackDir) {
  std::string d = stackDir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d + "/.dorezuze/releases";
}

// Each word is quoted before the join, so a space inside a name cannot split it into two
// arguments.
std::string shellWords(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  for (const auto& w : words) quoted.push_back(shellEscape(w));
  return join(quoted, " ");
}

// Trimming comes first, so that blank output counts as empty and callers can leave it out. The cut
// comes before term::visible, so the limit counts raw bytes.
std::string shortOutput(const std::string& out) {
  std::string t = trimSpace(out);
  if (t.size() > kMaxShownOutput) t = t.substr(0, kMaxShownOutput) + "...";
  return term::visible(t);
}

}  // namespace

// Release 12's first image gets "dorezuze-release:r12-0". record() and forgetOldScript() must both
// count from 0 over the release's images, or old tags would not be found again.
std::string keepTag(int64_t releaseID, size_t n) { return fmt::format("dorezuze-release:r{}-{}", releaseID, n); }

RemoteReleases::RemoteReleases(sshx::Client& conn, std::string stackDir)
    : conn_(conn), dir_(releasesDir(stackDir)) {}

// The script is quoted as a single argument to sh. `out` is declared outside the try so that
// whatever arrived before a failure can be added to the error.
std::string RemoteReleases::run(const std::string& script, const std::string& what) {
  std::string out;
  try {
    sshx::Run(conn_, "sh -c " + shellEscape(script), out);
  } catch (...) {
    std::string shown = shortOutput(out);
    if (shown.empty()) rethrowWithContext(what);
    throwWrapped(what + ": " + shown, std::current_exception());
  }
  return out;
}

namespace {

constexpr std::string_view kImagesMarker = "--- dorezuze image IDs";

std::vector<Release> parseRecords(std::string_view out) {
  std::vector<Release> releases;
  for (const auto& line : split(out, '\n')) {
    if (trimSpace(line).empty()) continue;
    try {
      releases.push_back(releaseFromJSON(json::parse(line)));
    } catch (const std::exception&) {
      // A damaged or foreign file is not a release.
    }
  }
  // std::unique drops only neighbours, so it needs the sort; record() needs it too, as it takes
  // the last entry for the newest. Of two records with one ID, either may survive.
  std::sort(releases.begin(), releases.end(), [](const Release& a, const Release& b) { return a.id < b.id; });
  releases.erase(std::unique(releases.begin(), releases.end(),
                             [](const Release& a, const Release& b) { return a.id == b.id; }),
                 releases.end());
  return releases;
}

}  // namespace

// A directory that cannot be entered gives no output and status 0, so a machine without releases
// lists as empty. `sort -n` puts 10 after 9, which makes `tail` pick the highest IDs. The extra
// `echo` keeps a file without a final newline from running into the next.
std::string RemoteReleases::listScript() const {
  // The newest records only, each cut at a size no record reaches.
  return fmt::format(
      "if cd {} 2>/dev/null; then ls -1 | grep -E '^[0-9]+\\.json$' | sort -n | tail -n {} | while read -r f; do "
      "head -c {} \"$f\" 2>/dev/null; echo; done; cd /; fi",
      shellEscape(dir_), kMaxKeptReleases + 10, kMaxRecordBytes);
}

std::vector<Release> RemoteReleases::list() { return parseRecords(run(listScript(), "list releases")); }

RemoteReleases::Snapshot RemoteReleases::snapshot(const std::vector<std::string>& names) {
  std::string script = listScript();
  // The inspect comes last so that its status is the script's: a missing image makes run() throw,
  // with docker's own message captured through 2>&1.
  if (!names.empty())
    script += fmt::format("; echo '{}'; docker image inspect --format '{{{{.Id}}}}' {} 2>&1", kImagesMarker,
                          shellWords(names));
  std::string out = run(script, names.empty() ? "list releases" : "inspect images");
  Snapshot snap;
  // Without names there is no marker; find() then gives npos and substr() takes the whole output
  // as records.
  size_t marker = out.find(kImagesMarker);
  snap.releases = parseRecords(std::string_view(out).substr(0, marker));
  if (names.empty()) return snap;
  std::vector<std::string> lines;
  for (const auto& l : split(out.substr(marker + kImagesMarker.size()), '\n'))
    if (!trimSpace(l).empty()) lines.push_back(trimSpace(l));
  // IDs are matched to names by position alone, so one extra line, such as a warning on stderr,
  // would shift the pairs. A wrong count therefore fails.
  if (lines.size() != names.size()) throw Error("inspect images: unexpected answer: " + shortOutput(out));
  for (size_t i = 0; i < names.size(); ++i) snap.imageIDs[names[i]] = lines[i];
  return snap;
}

std::vector<std::string> RemoteReleases::missingImages(const Release& r) {
  std::vector<std::string> checks, names;
  for (const auto& [name, id] : r.images) {
    // Echoes the image's index, not its name: if only the second image is gone the answer is "1",
    // which leads back to names[1].
    checks.push_back(fmt::format("docker image inspect {} >/dev/null 2>&1 || echo {}", shellEscape(id), names.size()));
    names.push_back(name);
  }
  std::vector<std::string> missing;
  if (checks.empty()) return missing;
  std::string out = run(join(checks, "; ") + "; exit 0", "inspect images");
  for (const auto& l : split(out, '\n')) {
    const std::string t = trimSpace(l);
    // Accepts lines of one to six digits only, so std::stoul cannot throw on stray output.
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 6) continue;
    size_t i = std::stoul(t);
    if (i < names.size()) missing.push_back(names[i]);
  }
  return missing;
}

// With releases 3, 4 and 7 in `existing` the new ID is 8. The list may be out of date by now; the
// link step in the script catches an ID taken meanwhile.
Release RemoteReleases::record(Release r, const std::vector<Release>& existing, int keep) {
  r.id = existing.empty() ? 1 : existing.back().id + 1;
  std::vector<Release> all = existing;
  all.push_back(r);

  // A tag that fails ends the script before the record is written.
  std::string script = "set -e; ";
  size_t n = 0;
  for (const auto& [name, id] : r.images)
    script += "docker tag " + shellEscape(id) + " " + shellEscape(keepTag(r.id, n++)) + "; ";
  const std::string file = fmt::format("{}/{}.json", dir_, r.id);
  // The record arrives on stdin, so its JSON needs no quoting. `$$` keeps the temporary files of
  // two runs apart, and their names do not match the pattern listScript() looks for.
  script += fmt::format(
      "umask 022; mkdir -p {d}; t={d}/.{id}.json.tmp.$$; trap 'rm -f \"$t\"' EXIT; cat > \"$t\"; "
      "if ! ln \"$t\" {f} 2>/dev/null; then echo 'release {id} is already recorded there (another deployment at "
      "the same time?)'; exit 3; fi; ",
      fmt::arg("d", shellEscape(dir_)), fmt::arg("id", r.id), fmt::arg("f", shellEscape(file)));
  // Comes after the link, so a run that lost the race for its ID exits before it forgets anything.
  script += forgetOldScript(all, r.id, keep);

  std::istringstream body(json::write(releaseToJSON(r)) + "\n");
  std::string out;
  try {
    sshx::RunPipe(conn_, "sh -c " + shellEscape(script), body, [&](std::string_view s) { out += s; },
                  [&](std::string_view s) { out += s; });
  } catch (...) {
    std::string shown = shortOutput(out);
    throwWrapped(shown.empty() ? "write release record" : "write release record: " + shown,
                 std::current_exception());
  }
  return r;
}

// Goes by ID, not by count: with newest 12 and keep 5, releases up to 7 lose their tags, even if
// some IDs between are absent.
std::string RemoteReleases::forgetOldScript(const std::vector<Release>& all, int64_t newest, int keep) const {
  std::vector<std::string> untag, remove;
  for (const auto& old : all) {
    if (old.id > newest - keep) continue;
    for (size_t n = 0; n < old.images.size(); ++n) untag.push_back(keepTag(old.id, n));
    // Reached only for releases past `keep`, so a record file is not removed while its images are
    // still kept.
    if (old.id <= newest - kMaxKeptReleases) remove.push_back(fmt::format("{}/{}.json", dir_, old.id));
  }
  std::string script;
  // An image still in use, or already gone, keeps or lacks its tag; both are fine.
  if (!untag.empty()) script += "docker rmi " + shellWords(untag) + " >/dev/null 2>&1 || true; ";
  if (!remove.empty()) script += "rm -f " + shellWords(remove) + "; ";
  // Ends the whole script; anything appended after this text would not run.
  return script + "exit 0";
}

// Works from image IDs, so the images must still be there; missingImages() tells beforehand. A
// failing tag stops the script, but names already moved stay moved.
void RemoteReleases::restoreImages(const Release& r) {
  std::vector<std::string> tags;
  for (const auto& [name, id] : r.images) tags.push_back("docker tag " + shellEscape(id) + " " + shellEscape(name));
  if (!tags.empty()) run("set -e; " + join(tags, "; "), "retag release images");
}

}  // namespace dz::deploy
