/*
 * Turns calls on pages and their files into requests through a Client, and the JSON answers into
 * records. Paths are built by two small helpers, request bodies by the toJSON overloads, and
 * answers by the fromJSON overloads, which name the record type in their errors. File listings
 * take another route: StreamPageFiles fetches the raw body and decodePageFileList hands its
 * entries to a sink one by one, with ListPageFiles merely a sink that collects them. No state is
 * kept between calls.
 */
#include "api/pages.hpp"

#include <fmt/format.h>

#include "base/json_decode.hpp"
#include "base/timestamp.hpp"

namespace dz::api {

using json::Fields;

void fromJSON(const json::Value& v, Page& o) {
  Fields(v, "Page")("redirect_to_first", o.RedirectToFirst)("id", o.ID)("owner", o.Owner)("name", o.Name)(
      "slug", o.Slug)("domain", o.Domain)("domains", o.Domains)("all_domains", o.AllDomains)("path", o.Path)(
      "created_at", o.CreatedAt)("updated_at", o.UpdatedAt)("used_bytes", o.UsedBytes)("default_domain_enabled",
                                                                                       o.DefaultDomainEnabled);
  // The vector alone cannot tell null from an empty list, so the raw value is looked at again:
  // "domains": [] sets the flag, while null or a missing key leaves it false.
  const json::Value* d = v.find("domains");
  o.DomainsPresent = d && !d->isNull();
}

void fromJSON(const json::Value& v, PageFile& o) {
  Fields(v, "PageFile")("path", o.Path)("size", o.Size)("modified_at", o.ModifiedAt);
}

void fromJSON(const json::Value& v, PageFileEntry& o) {
  Fields(v, "PageFileEntry")("name", o.Name)("path", o.Path)("type", o.Type)("size", o.Size)("modified_at",
                                                                                             o.ModifiedAt);
}

void fromJSON(const json::Value& v, PageFileList& o) {
  Fields(v, "PageFileList")("path", o.Path)("entries", o.Entries);
}

// Parsing feeds each element of "entries" to the callbacks and returns the remaining document. A
// bad element is remembered rather than thrown at once, so parsing still runs to the end and a
// later repeat of the key can discard the failure. The sink may therefore hold entries by the time
// this throws.
std::string decodePageFileList(std::string_view body, const PageFileSink& sink) {
  // The first element that does not decode fails the list, as the
  // whole-tree decoder would; a repeated key starts over.
  std::optional<json::DecodeError> failed;
  size_t index = 0;
  json::Value rest = json::parse(body, json::ArrayStream{"entries",
                                                         [&] {
                                                           failed.reset();
                                                           index = 0;
                                                           sink.restart();
                                                         },
                                                         [&](json::Value&& v) {
                                                           // Counted before the failure check, so the index
                                                           // stays the element's position in the array.
                                                           const size_t i = index++;
                                                           // Keeps the first error and stops feeding the sink
                                                           // after it.
                                                           if (failed) return;
                                                           PageFileEntry e;
                                                           try {
                                                             fromJSON(v, e);
                                                           } catch (const json::DecodeError& d) {
                                                             // A bad third element is recorded under "[2]"; the
                                                             // throw after parsing then puts "entries" and the
                                                             // record name around it.
                                                             failed = d.within("[" + std::to_string(i) + "]", "");
                                                             return;
                                                           }
                                                           sink.entry(std::move(e));
                                                         }});
  PageFileList head;
  Fields fields(rest, "PageFileList");
  fields("path", head.Path);
  const json::Value* entries = rest.find("entries");
  if (entries && entries->isArray()) {
    if (failed) throw failed->within("entries", "PageFileList");
  } else {
    // The decoded list is not used; this runs for the error a wrong type must raise.
    fields("entries", head.Entries);  // null: none; anything else fails as always
  }
  return head.Path;
}

json::Value toJSON(const PageCreate& r) {
  json::Object o{{"name", r.Name}};
  if (!r.Domains.empty()) o.set("domains", json::Value::strings(r.Domains));
  // Tests presence, not value: an explicit false is sent, and only an unset option is left out.
  if (r.DefaultDomainEnabled) o.set("default_domain_enabled", *r.DefaultDomainEnabled);
  return o;
}

json::Value toJSON(const PageFilesDelete& r) { return json::Object{{"paths", json::Value::strings(r.Paths)}}; }

namespace {

std::string pagesPath(int64_t companyID) { return fmt::format("/api-n/{}/pages", companyID); }
std::string pagePath(int64_t companyID, int64_t pageID) { return fmt::format("/api-n/{}/pages/{}", companyID, pageID); }

// For answers fetched as raw text; the request path goes into the error context, so a decoding
// failure shows which call it came from.
template <class T>
T decodeBody(const std::string& path, const std::string& body) {
  T out{};
  withContext("decode " + path + " response", [&] { json::decode(body, out); });
  return out;
}

}  // namespace

std::vector<Page> ListPages(const Client& client, int64_t companyID) {
  std::vector<Page> out;
  client.getJSON(pagesPath(companyID), &out);
  return out;
}

Page CreatePage(const Client& client, int64_t companyID, const std::string& name,
                const std::vector<std::string>& domains, std::optional<bool> defaultDomainEnabled) {
  json::Value body = toJSON(PageCreate{name, domains, defaultDomainEnabled});
  Page out;
  client.postJSON(pagesPath(companyID), &body, &out);
  return out;
}

Page GetPage(const Client& client, int64_t companyID, int64_t pageID) {
  Page out;
  client.getJSON(pagePath(companyID, pageID), &out);
  return out;
}

// Clearing on restart keeps a repeated "entries" key from leaving the earlier list's items in the
// result.
PageFileList ListPageFiles(const Client& client, int64_t companyID, int64_t pageID, const std::string& dir,
                           bool recursive) {
  PageFileList out;
  out.Path = StreamPageFiles(client, companyID, pageID, dir, recursive,
                             {[&] { out.Entries.clear(); }, [&](PageFileEntry&& e) { out.Entries.push_back(std::move(e)); }});
  return out;
}

// The answer's text is held whole while it is decoded; only the decoded entries are passed on
// singly. The query carries "recursive" only when it is true.
std::string StreamPageFiles(const Client& client, int64_t companyID, int64_t pageID, const std::string& dir,
                            bool recursive, const PageFileSink& sink) {
  const std::string path = pagePath(companyID, pageID) + "/files";
  http::Query q;
  if (!dir.empty()) q["path"] = dir;
  if (recursive) q["recursive"] = "true";
  std::string body = client.doWithHeaders("GET", path, q, http::RequestBody(), {}, "");
  std::string listed;
  withContext("decode " + path + " response", [&] { listed = decodePageFileList(body, sink); });
  return listed;
}

// Strips every leading slash, not just one: "//css/a.css" becomes "css%2Fa.css", and "/" becomes
// an empty segment.
std::string pageFileSegment(std::string_view filePath) {
  while (!filePath.empty() && filePath.front() == '/') filePath.remove_prefix(1);
  return http::pathSegment(filePath, "$&+:=@");
}

std::string formatFileModifiedAt(FileTime t) { return Timestamp::FromSysTime(t).Format(); }

PageFile PutPageFile(const Client& client, int64_t companyID, int64_t pageID, std::string_view filePath,
                     std::unique_ptr<std::istream> content, std::optional<FileTime> modifiedAt) {
  // The body takes the stream over first, so it is released on every way
  // out, including a failure to build the request.
  http::RequestBody body = http::RequestBody::stream(std::move(content));
  const std::string path = pagePath(companyID, pageID) + "/files/" + pageFileSegment(filePath);
  http::Headers headers;
  if (modifiedAt) headers.emplace_back("X-File-Modified-At", formatFileModifiedAt(*modifiedAt));
  std::string answer = client.doWithHeaders("PUT", path, {}, std::move(body), headers, "application/octet-stream");
  return decodeBody<PageFile>(path, answer);
}

// Paths travel in the JSON body exactly as given, without the encoding uploads use. A "/" among
// them is passed through unchecked, so callers must guard against wiping the whole site.
void DeletePageFiles(const Client& client, int64_t companyID, int64_t pageID, const std::vector<std::string>& paths) {
  json::Value body = toJSON(PageFilesDelete{paths});
  client.deleteJSON(pagePath(companyID, pageID) + "/files", &body);
}

}  // namespace dz::api
