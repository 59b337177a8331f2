#pragma once
// The pages part of the fake platform: its seeded data and its routes.
//
// Pages are JSON records by company, as the platform sends them. Files are
// kept per page with their bytes, size and the modification time the upload
// carried, so a second push sees what the first one stored.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace dz::testing {

class FakePlatform;

struct FakePageFile {
  std::string content;
  int64_t size = 0;
  std::string modifiedAt;  // as stored by the upload; RFC 3339
};

struct FakePagesState {
  std::map<int64_t, json::Array> pages;                          // by company
  std::map<int64_t, std::map<std::string, FakePageFile>> files;  // by page ID, then path
  // When false, uploads keep sizes and times but drop the bytes (benchmarks).
  bool keepContent = true;
  // The sum of the file sizes by page, kept up to date by uploads so that
  // large sites are not summed again on each one; absent: sum again.
  std::map<int64_t, int64_t> usage;

  // Adds a page record (needs "id"); missing keys get the platform's
  // defaults. Returns it.
  json::Object& addPage(int64_t companyID, json::Value record);
  json::Object* findPage(int64_t companyID, int64_t pageID);
  // Seeds a stored file.
  void addFile(int64_t pageID, const std::string& path, const std::string& content, const std::string& modifiedAt);
};

// Adds the pages routes; called once by the FakePlatform constructor.
void installPagesRoutes(FakePlatform& fake);

}  // namespace dz::testing
