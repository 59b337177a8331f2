/*
 * Answers page listing, creation, file upload, file deletion and domain requests for tests,
 * working on in-memory maps. installPagesRoutes registers the handlers; each gets the locked
 * FakeState, so they read and change it without locks of their own. Routes that name a page look
 * it up under its company first and answer 404 when that fails. File paths from requests pass
 * through cleanSitePath before they serve as map keys, so differently spelled paths meet in one
 * entry. Uploads and deletions finish with refreshUsage, which carries the new total into the
 * cache and into the page record's "used_bytes".
 */
#include "support/fake_pages.hpp"

#include <cctype>
#include <chrono>
#include <optional>
#include <set>

#include "base/json_decode.hpp"
#include "base/timestamp.hpp"
#include "support/fake_platform.hpp"

namespace dz::testing {

namespace {

// A record without "id" counts as 0.
int64_t idOf(const json::Value& record) {
  const json::Value* id = record.find("id");
  return id ? json::looseInteger(*id) : 0;
}

// A missing key and a value of another type both give an empty string, so callers need only one
// check for a required field.
std::string stringField(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->isString() ? f->asString() : std::string();
}

FakeResponse notFound() { return FakeResponse::error(404, "not found"); }

// The platform's reading of a page path: "/" separators, "." dropped,
// ".." cancelling; nullopt when it leaves the site root.
std::optional<std::string> cleanSitePath(const std::string& raw) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound is inclusive so that an empty input or a trailing slash yields one last empty part,
  // which is skipped. "/a//b/../c/" becomes "a/c", while "a/../.." gives nullopt because the
  // second ".." finds nothing left to cancel.
  while (start <= raw.size()) {
    size_t slash = raw.find('/', start);
    if (slash == std::string::npos) slash = raw.size();
    std::string part = raw.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

json::Value entry(const std::string& path, const std::string& type, int64_t size, const std::string& modifiedAt) {
  return json::Object{
      {"name", baseName(path)}, {"path", path}, {"type", type}, {"size", size}, {"modified_at", modifiedAt}};
}

// Call it after the file map has changed. With changeOnly and a cached total, only the difference
// is added; without a cached total, `change` is ignored and the files are summed, which already
// includes the new one.
void refreshUsage(FakeState& s, int64_t pageID, int64_t change = 0, bool changeOnly = false) {
  auto known = s.pages.usage.find(pageID);
  int64_t used = 0;
  if (changeOnly && known != s.pages.usage.end()) {
    used = known->second + change;
  } else {
    for (const auto& [path, f] : s.pages.files[pageID]) used += f.size;
  }
  s.pages.usage[pageID] = used;
  // Only the page ID is known here, so the lists of all companies are searched for the record to
  // update.
  for (auto& [company, list] : s.pages.pages)
    for (auto& p : list)
      if (idOf(p) == pageID) p.asObject().set("used_bytes", used);
}

std::string nowText() {
  return Timestamp::FromSysTime(
             std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()))
      .Format();
}

// A body that does not parse becomes a default Value, so the handler picks the error answer
// instead of an exception leaving it.
json::Value parseBody(const FakeRequest& r) {
  try {
    return r.req.json();
  } catch (const std::exception&) {
    return json::Value();
  }
}

}  // namespace

json::Object& FakePagesState::addPage(int64_t companyID, json::Value record) {
  json::Object& o = record.asObject();
  const json::Object defaults{{"redirect_to_first", false},
                              {"owner", ""},
                              {"name", ""},
                              {"slug", ""},
                              {"domain", ""},
                              {"domains", json::Array{}},
                              {"path", ""},
                              {"created_at", "2024-01-01T00:00:00Z"},
                              {"updated_at", "2024-01-01T00:00:00Z"},
                              {"used_bytes", nullptr},
                              {"default_domain_enabled", true}};
  // Only absent keys are filled; a key seeded with null or an odd value keeps it.
  for (const auto& m : defaults)
    if (!o.contains(m.key)) o.set(m.key, m.value);
  auto& list = pages[companyID];
  list.push_back(std::move(record));
  // The reference is taken from the stored element, since `o` belongs to the record that was just
  // moved from.
  return list.back().asObject();
}

json::Object* FakePagesState::findPage(int64_t companyID, int64_t pageID) {
  auto it = pages.find(companyID);
  if (it == pages.end()) return nullptr;
  for (auto& p : it->second)
    if (p.isObject() && idOf(p) == pageID) return &p.asObject();
  return nullptr;
}

// The path is used as the key unchanged, so seed it in the cleaned form, such as "docs/a.txt"
// without a leading slash; otherwise uploads and deletions of that file miss it. Dropping the
// cached total makes the next upload sum the files afresh.
void FakePagesState::addFile(int64_t pageID, const std::string& path, const std::string& content,
                             const std::string& modifiedAt) {
  files[pageID][path] = FakePageFile{content, static_cast<int64_t>(content.size()), modifiedAt};
  usage.erase(pageID);
}

void installPagesRoutes(FakePlatform& fake) {
  using R = const FakeRequest&;
  using S = FakeState&;

  fake.route("GET", "/api-n/{company}/pages",
             [](R r, S s) { return FakeResponse::json(s.pages.pages[r.id("company")]); });
  fake.route("POST", "/api-n/{company}/pages", [](R r, S s) {
    json::Value body = parseBody(r);
    std::string name = stringField(body, "name");
    if (name.empty()) return FakeResponse::error(422, "name is required");
    std::string slug;
    // Each byte that is not alphanumeric becomes its own dash, so "A & B" gives "a---b". The cast
    // matters because isalnum is undefined for negative char values.
    for (char c : name) slug += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
    int64_t id = s.nextID++;
    json::Value record =
        json::Object{{"id", id}, {"name", name}, {"slug", slug}, {"domain", slug + ".talvo.page"}, {"used_bytes", 0}};
    return FakeResponse::json(s.pages.addPage(r.id("company"), std::move(record)), 201);
  });
  fake.route("GET", "/api-n/{company}/pages/{page}", [](R r, S s) {
    auto* p = s.pages.findPage(r.id("company"), r.id("page"));
    return p ? FakeResponse::json(*p) : notFound();
  });

  fake.route("GET", "/api-n/{company}/pages/{page}/files", [](R r, S s) {
    if (!s.pages.findPage(r.id("company"), r.id("page"))) return notFound();
    auto dir = cleanSitePath(r.req.query("path").value_or(""));
    if (!dir) return FakeResponse::error(400, "path escapes the page root");
    const bool recursive = r.req.query("recursive").value_or("") == "true";
    // The trailing slash keeps a listing of "docs" from picking up "docs2/a.txt".
    const std::string prefix = dir->empty() ? "" : *dir + "/";
    json::Array entries;
    std::set<std::string> dirs;
    bool any = false;
    for (const auto& [path, f] : s.pages.files[r.id("page")]) {
      if (path.compare(0, prefix.size(), prefix) != 0) continue;
      any = true;
      std::string rest = path.substr(prefix.size());
      // Every directory between the listed one and the file.
      for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1)) {
        // For "docs/img/a.png" listed from the root, a recursive request adds "docs" and
        // "docs/img"; a plain one stops after "docs". The set folds the repeats from sibling
        // files.
        dirs.insert(prefix + rest.substr(0, slash));
        if (!recursive) break;
      }
      if (recursive || rest.find('/') == std::string::npos)
        entries.push_back(entry(path, "file", f.size, f.modifiedAt));
    }
    // Directories exist only through the files below them, so a named one without files is a 404,
    // as is the path of a file. An empty root is still a valid, empty listing.
    if (!dir->empty() && !any) return notFound();
    for (const auto& d : dirs) entries.push_back(entry(d, "dir", 0, "2024-01-01T00:00:00Z"));
    return FakeResponse::json(json::Object{{"path", *dir}, {"entries", std::move(entries)}});
  });

  fake.route("PUT", "/api-n/{company}/pages/{page}/files/{file}", [](R r, S s) {
    if (!s.pages.findPage(r.id("company"), r.id("page"))) return notFound();
    // The file is a single path segment, so nested names arrive with encoded slashes:
    // "docs%2Fa.txt" becomes "docs/a.txt". Decoding comes before cleaning so that encoded dots and
    // slashes are resolved too.
    auto path = cleanSitePath(percentDecode(r.param("file")));
    if (!path || path->empty()) return FakeResponse::error(400, "invalid file path");
    std::string modified = r.req.header("X-File-Modified-At").value_or("");
    if (modified.empty()) {
      modified = nowText();
    } else {
      try {
        // Parsed only to reject bad input; the header's text is stored as sent.
        Timestamp::Parse(modified);
      } catch (const std::exception&) {
        return FakeResponse::error(400, "invalid X-File-Modified-At");
      }
    }
    FakePageFile f;
    f.size = static_cast<int64_t>(r.req.body.size());
    if (s.pages.keepContent) f.content = r.req.body;
    f.modifiedAt = modified;
    auto& files = s.pages.files[r.id("page")];
    auto old = files.find(*path);
    // Computed before the assignment below overwrites the old entry. Replacing 100 bytes with 40
    // gives -60; a new file counts in full.
    const int64_t change = f.size - (old == files.end() ? 0 : old->second.size);
    files[*path] = std::move(f);
    refreshUsage(s, r.id("page"), change, true);
    return FakeResponse::json(
        json::Object{{"path", *path}, {"size", static_cast<int64_t>(r.req.body.size())}, {"modified_at", modified}});
  });

  fake.route("DELETE", "/api-n/{company}/pages/{page}/files", [](R r, S s) {
    if (!s.pages.findPage(r.id("company"), r.id("page"))) return notFound();
    std::vector<std::string> paths;
    try {
      json::Fields(parseBody(r), "delete")("paths", paths);
    } catch (const std::exception& e) {
      return FakeResponse::error(400, e.what());
    }
    if (paths.empty()) return FakeResponse::error(400, "paths is required");
    auto& files = s.pages.files[r.id("page")];
    for (const auto& raw : paths) {
      // Taken before cleaning, which would reduce "/" to an empty path that names no file.
      if (raw == "/") {
        files.clear();
        continue;
      }
      auto p = cleanSitePath(raw);
      if (!p) return FakeResponse::error(400, "path escapes the page root");
      files.erase(*p);
      const std::string under = *p + "/";
      // Keys sharing a prefix are adjacent in the sorted map, so the scan starts at "docs/" and
      // ends at the first key outside it, leaving "docs-old/x" and "docs2" alone. A path that
      // matches nothing is ignored.
      for (auto it = files.lower_bound(under); it != files.end() && it->first.compare(0, under.size(), under) == 0;)
        it = files.erase(it);
    }
    // Several files may have gone, so the total is summed again in full.
    refreshUsage(s, r.id("page"));
    return FakeResponse::empty();
  });

  fake.route("POST", "/api-n/{company}/pages/{page}/proxy/domain-check", [](R r, S s) {
    if (!s.pages.findPage(r.id("company"), r.id("page"))) return notFound();
    std::string domain = stringField(parseBody(r), "domain");
    if (domain.empty()) return FakeResponse::error(400, "domain is required");
    // Seeded answers win; any other domain is reported as external.
    auto it = s.domainChecks.find(domain);
    if (it != s.domainChecks.end()) return FakeResponse::json(it->second);
    return FakeResponse::json(json::Object{{"domain", domain}, {"scope", "external"}, {"zone_domain", ""}});
  });
  fake.route("POST", "/api-n/{company}/pages/{page}/proxy/domain-assign", [](R r, S s) {
    auto* p = s.pages.findPage(r.id("company"), r.id("page"));
    if (!p) return notFound();
    json::Value body = parseBody(r);
    std::string domain = stringField(body, "domain");
    if (domain.empty()) return FakeResponse::error(400, "domain is required");
    json::Value* domains = p->find("domains");
    // A seeded record may lack the list or hold another type there, so it is replaced by an empty
    // array before appending.
    if (!domains || !domains->isArray()) domains = &p->set("domains", json::Array{});
    domains->asArray().push_back(domain);
    const json::Value* dns = body.find("create_dns");
    // Only a JSON true counts; the answer merely echoes the flag, and no DNS state is touched.
    bool created = dns && dns->isBool() && dns->asBool();
    return FakeResponse::json(json::Object{{"domain", domain}, {"created_records", created}});
  });
  fake.route("PUT", "/api-n/{company}/pages/{page}/proxy", [](R r, S s) {
    auto* p = s.pages.findPage(r.id("company"), r.id("page"));
    if (!p) return notFound();
    json::Value body = parseBody(r);
    if (!body.isObject()) return FakeResponse::error(400, "expected a JSON object");
    // A partial update: a key absent from the body keeps its stored value, a present one is copied
    // without a type check, and other keys are ignored.
    for (const char* key : {"domains", "redirect_to_first"})
      if (const json::Value* v = body.find(key)) p->set(key, *v);
    return FakeResponse::empty();
  });
}

}  // namespace dz::testing
