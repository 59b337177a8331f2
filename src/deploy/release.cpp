/*
 * Turns release records into JSON and back, chooses the release for a rollback, and finds out
 * where and when a deployment is made. Reading a record is strict and throws on a wrong type,
 * while a missing git commit is simply left empty. The choice of the previous release relies on a
 * list ordered from oldest to newest.
 */
#include "deploy/release.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <climits>

#include "base/error.hpp"
#include "base/strings.hpp"

namespace dz::deploy {

namespace {

// The reference points into the object or to a shared empty string, so callers copy it if they
// need it after the object is gone.
const std::string& stringField(const json::Object& o, std::string_view key) {
  static const std::string empty;
  const json::Value* v = o.find(key);
  if (!v || v->isNull()) return empty;
  if (!v->isString()) throw Error(fmt::format("release record: {} is not a string", key));
  return v->asString();
}

int64_t idField(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (!v || v->isNull()) return 0;
  if (!v->isNumber() || !v->asNumber().isInteger()) throw Error(fmt::format("release record: {} is not an integer", key));
  // stoll throws std::out_of_range for a number beyond 64 bits; releaseFromJSON turns that into a
  // record error.
  return std::stoll(v->asNumber().text());
}

}  // namespace

json::Value releaseToJSON(const Release& r) {
  json::Object images;
  for (const auto& [name, id] : r.images) images.set(name, id);
  json::Object o{{"id", r.id},        {"time", r.time},     {"images", std::move(images)},
                 {"compose", r.compose}, {"host", r.host}, {"commit", r.commit}};
  // Left out for a push; idField reads the absent field back as 0.
  if (r.rollbackOf != 0) o.set("rollback_of", r.rollbackOf);
  return o;
}

Release releaseFromJSON(const json::Value& v) {
  if (!v.isObject()) throw Error("release record: not an object");
  const json::Object& o = v.asObject();
  Release r;
  try {
    r.id = idField(o, "id");
    r.rollbackOf = idField(o, "rollback_of");
  } catch (const std::out_of_range&) {
    throw Error("release record: ID out of range");
  }
  // A missing ID reads as 0, so this catches it along with negative ones.
  if (r.id <= 0) throw Error("release record: no ID");
  r.time = stringField(o, "time");
  r.compose = stringField(o, "compose");
  r.host = stringField(o, "host");
  r.commit = stringField(o, "commit");
  if (const json::Value* images = o.find("images")) {
    if (!images->isObject()) throw Error("release record: images is not an object");
    for (const auto& m : images->asObject()) {
      if (!m.value.isString()) throw Error("release record: an image ID is not a string");
      r.images[m.key] = m.value.asString();
    }
  }
  return r;
}

const Release* findRelease(const std::vector<Release>& releases, int64_t id) {
  // The result points into the vector and is valid only while that stays unchanged.
  for (const auto& r : releases)
    if (r.id == id) return &r;
  return nullptr;
}

std::string releaseIDList(const std::vector<Release>& releases) {
  std::vector<std::string> ids;
  for (const auto& r : releases) ids.push_back(std::to_string(r.id));
  return ids.empty() ? "none" : join(ids, ", ");
}

const Release& rollbackChoice(const std::vector<Release>& releases, int64_t to) {
  if (to != 0) {
    if (const Release* r = findRelease(releases, to)) return *r;
    throw Error(fmt::format("no release {} on the stack machine (there are: {})", to, releaseIDList(releases)));
  }
  if (releases.size() < 2)
    throw Error(fmt::format("no release before the current one (releases on the stack machine: {})",
                            releaseIDList(releases)));
  // For the releases 3, 4 and 7 this is 4.
  return releases[releases.size() - 2];
}

ReleaseOrigin releaseOrigin(const Context& ctx, const std::string& dir) {
  ReleaseOrigin o;
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back so that a name cut short still ends in a null.
  if (::gethostname(name, sizeof name - 1) == 0) o.host = name;
  auto git = [&](std::vector<std::string> args, std::string& out) {
    ProcessSpec spec;
    spec.argv = {"git", "-C", dir};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = ctx.env;
    spec.captureStdout = true;
    spec.captureStderr = true;
    try {
      ProcessResult r = ctx.processes->run(spec);
      out = trimSpace(r.out);
      return r.exitCode == 0;
    } catch (const std::exception&) {
      return false;  // no git: no commit to name
    }
  };
  std::string commit, changes;
  if (!git({"rev-parse", "--short", "HEAD"}, commit) || commit.empty() || commit.size() > 64) return o;
  o.commit = commit;
  // Untracked files do not count as changes. If this command fails, the commit is kept without the
  // suffix.
  if (git({"status", "--porcelain", "--untracked-files=no"}, changes) && !changes.empty()) o.commit += "-dirty";
  return o;
}

std::string releaseTime(const Context& ctx) {
  // Without rounding down, %S would print fractions of a second.
  auto now = std::chrono::floor<std::chrono::seconds>(ctx.clock->now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", now);
}

}  // namespace dz::deploy
