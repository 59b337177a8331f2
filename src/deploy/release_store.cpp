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
constexpr size_t kMaxShownOutput = 2000;

std::string releasesDir(const std::string& stackDir) {
  std::string d = stackDir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d + "/.dorezuze/releases";
}

std::string shellWords(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  for (const auto& w : words) quoted.push_back(shellEscape(w));
  return join(quoted, " ");
}

std::string shortOutput(const std::string& out) {
  std::string t = trimSpace(out);
  if (t.size() > kMaxShownOutput) t = t.substr(0, kMaxShownOutput) + "...";
  return term::visible(t);
}

}  // namespace

std::string keepTag(int64_t releaseID, size_t n) { return fmt::format("dorezuze-release:r{}-{}", releaseID, n); }

RemoteReleases::RemoteReleases(sshx::Client& conn, std::string stackDir)
    : conn_(conn), dir_(releasesDir(stackDir)) {}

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

std::vector<Release> RemoteReleases::list() {
  // The newest records only, each cut at a size no record reaches.
  const std::string script = fmt::format(
      "cd {} 2>/dev/null || exit 0; ls -1 | grep -E '^[0-9]+\\.json$' | sort -n | tail -n {} | while read -r f; do "
      "head -c {} \"$f\" 2>/dev/null; echo; done",
      shellEscape(dir_), kMaxKeptReleases + 10, kMaxRecordBytes);
  std::string out = run(script, "list releases");
  std::vector<Release> releases;
  for (const auto& line : split(out, '\n')) {
    if (trimSpace(line).empty()) continue;
    try {
      releases.push_back(releaseFromJSON(json::parse(line)));
    } catch (const std::exception&) {
      // A damaged or foreign file is not a release.
    }
  }
  std::sort(releases.begin(), releases.end(), [](const Release& a, const Release& b) { return a.id < b.id; });
  releases.erase(std::unique(releases.begin(), releases.end(),
                             [](const Release& a, const Release& b) { return a.id == b.id; }),
                 releases.end());
  return releases;
}

std::map<std::string, std::string> RemoteReleases::imageIDs(const std::vector<std::string>& names) {
  std::map<std::string, std::string> ids;
  if (names.empty()) return ids;
  std::string out = run("docker image inspect --format '{{.Id}}' " + shellWords(names) + " 2>&1", "inspect images");
  std::vector<std::string> lines;
  for (const auto& l : split(out, '\n'))
    if (!trimSpace(l).empty()) lines.push_back(trimSpace(l));
  if (lines.size() != names.size())
    throw Error("inspect images: unexpected answer: " + shortOutput(out));
  for (size_t i = 0; i < names.size(); ++i) ids[names[i]] = lines[i];
  return ids;
}

std::vector<std::string> RemoteReleases::missingImages(const Release& r) {
  std::vector<std::string> missing;
  for (const auto& [name, id] : r.images) {
    std::string out;
    try {
      sshx::Run(conn_, "docker image inspect --format '{{.Id}}' " + shellEscape(id) + " >/dev/null 2>&1", out);
    } catch (const sshx::ExitError&) {
      missing.push_back(name);
    }
  }
  return missing;
}

Release RemoteReleases::record(Release r, int keep) {
  std::vector<Release> all = list();
  r.id = all.empty() ? 1 : all.back().id + 1;

  std::vector<std::string> tags;
  size_t n = 0;
  for (const auto& [name, id] : r.images)
    tags.push_back("docker tag " + shellEscape(id) + " " + shellEscape(keepTag(r.id, n++)));
  if (!tags.empty()) run("set -e; " + join(tags, "; "), "tag release images");

  const std::string file = fmt::format("{}/{}.json", dir_, r.id);
  const std::string script = fmt::format(
      "set -e; umask 022; mkdir -p {d}; t={d}/.{id}.json.tmp.$$; trap 'rm -f \"$t\"' EXIT; cat > \"$t\"; "
      "if ! ln \"$t\" {f} 2>/dev/null; then echo 'release {id} is already recorded there (another deployment at "
      "the same time?)'; exit 3; fi",
      fmt::arg("d", shellEscape(dir_)), fmt::arg("id", r.id), fmt::arg("f", shellEscape(file)));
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
  all.push_back(r);
  forgetOld(all, r.id, keep);
  return r;
}

void RemoteReleases::forgetOld(const std::vector<Release>& all, int64_t newest, int keep) {
  std::vector<std::string> untag, remove;
  for (const auto& old : all) {
    if (old.id > newest - keep) continue;
    for (size_t n = 0; n < old.images.size(); ++n) untag.push_back(keepTag(old.id, n));
    if (old.id <= newest - kMaxKeptReleases) remove.push_back(fmt::format("{}/{}.json", dir_, old.id));
  }
  std::string script;
  // An image still in use, or already gone, keeps or lacks its tag; both are fine.
  if (!untag.empty()) script += "docker rmi " + shellWords(untag) + " >/dev/null 2>&1; ";
  if (!remove.empty()) script += "rm -f " + shellWords(remove) + "; ";
  if (script.empty()) return;
  run(script + "exit 0", "forget old releases");
}

void RemoteReleases::restoreImages(const Release& r) {
  std::vector<std::string> tags;
  for (const auto& [name, id] : r.images) tags.push_back("docker tag " + shellEscape(id) + " " + shellEscape(name));
  if (!tags.empty()) run("set -e; " + join(tags, "; "), "retag release images");
}

}  // namespace dz::deploy
