#pragma once
// Static sites ("pages"): records and endpoints. Free functions over a
// Client, so other endpoint families can grow without touching client.hpp.
// Errors are the client's own, passed on unchanged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "base/json.hpp"

namespace dz::api {

// A file's modification time with the precision the file system keeps.
using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct Page {
  bool RedirectToFirst = false;
  int64_t ID = 0;
  std::string Owner;
  std::string Name;
  std::string Slug;
  std::string Domain;                // the platform's default domain
  std::vector<std::string> Domains;  // custom domains, in proxy order
  std::vector<std::string> AllDomains;
  std::string Path;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::optional<int64_t> UsedBytes;  // unset when the platform does not say
  bool DefaultDomainEnabled = false;
  // Whether "domains" held a list (info --json tells null from []).
  bool DomainsPresent = false;
};

struct PageCreate {
  std::string Name;
  std::vector<std::string> Domains;          // left out when empty
  std::optional<bool> DefaultDomainEnabled;  // left out when unset
};

// The platform's answer to one upload.
struct PageFile {
  std::string Path;
  int64_t Size = 0;
  std::string ModifiedAt;
};

struct PageFileEntry {
  std::string Name;
  std::string Path;  // relative to the site root, "/" separators
  std::string Type;  // "file" for regular files
  int64_t Size = 0;
  std::string ModifiedAt;  // RFC 3339
};

struct PageFileList {
  std::string Path;
  std::vector<PageFileEntry> Entries;
};

struct PageFilesDelete {
  std::vector<std::string> Paths;  // "/" alone means everything
};

// Takes a listing's entries one at a time, as they are decoded, so that a
// large listing is never held whole.
struct PageFileSink {
  // The answer (re)starts its list: drop the entries taken so far.
  std::function<void()> restart;
  std::function<void(PageFileEntry&&)> entry;
};

// Decodes a listing answer into `sink` with the rules and errors of
// fromJSON(PageFileList); returns the listing's path. Entries handed out
// count only when it returns.
std::string decodePageFileList(std::string_view body, const PageFileSink& sink);

void fromJSON(const json::Value& v, Page& out);
void fromJSON(const json::Value& v, PageFile& out);
void fromJSON(const json::Value& v, PageFileEntry& out);
void fromJSON(const json::Value& v, PageFileList& out);
json::Value toJSON(const PageCreate& r);
json::Value toJSON(const PageFilesDelete& r);

// ---- endpoints ----

std::vector<Page> ListPages(const Client& client, int64_t companyID);
Page CreatePage(const Client& client, int64_t companyID, const std::string& name,
                const std::vector<std::string>& domains = {}, std::optional<bool> defaultDomainEnabled = {});
Page GetPage(const Client& client, int64_t companyID, int64_t pageID);
// `dir` empty lists the root.
PageFileList ListPageFiles(const Client& client, int64_t companyID, int64_t pageID, const std::string& dir,
                           bool recursive);
// ListPageFiles handing the entries to `sink`; returns the listing's path.
std::string StreamPageFiles(const Client& client, int64_t companyID, int64_t pageID, const std::string& dir,
                            bool recursive, const PageFileSink& sink);
// Streams `content` as the body without announcing its length; the request
// owns the stream and releases it when done, whatever the outcome. No
// modification header is sent when `modifiedAt` is unset.
PageFile PutPageFile(const Client& client, int64_t companyID, int64_t pageID, std::string_view filePath,
                     std::unique_ptr<std::istream> content, std::optional<FileTime> modifiedAt);
void DeletePageFiles(const Client& client, int64_t companyID, int64_t pageID, const std::vector<std::string>& paths);

// ---- pieces of the upload request, exposed for tests ----

// Percent-encodes a page file path as one URL path segment, leading "/"
// removed: "css/site main.css" -> "css%2Fsite%20main.css".
std::string pageFileSegment(std::string_view filePath);
// UTC RFC 3339 with the fraction's trailing zeros dropped.
std::string formatFileModifiedAt(FileTime t);

}  // namespace dz::api
