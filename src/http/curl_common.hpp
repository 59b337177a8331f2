#pragma once
// Pieces shared by the requests of this layer; libcurl's types stay in
// here and in the .cpp files of src/http.
#include <curl/curl.h>

#include <chrono>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.hpp"

namespace dz::http::detail {

void globalInit();

// The URL's lower-case scheme and its host; empty when it does not parse.
std::pair<std::string, std::string> schemeAndHost(const std::string& url);

bool isLoopback(std::string_view host);

std::string curlReason(CURLcode rc, const char* errbuf);

// "Program/version" for the User-Agent header.
std::string userAgent();

// Request headers by canonical name; setting a name again replaces it.
class HeaderSet {
 public:
  void set(const std::string& name, std::string_view value);
  bool has(const std::string& name) const;

  // curl's list form. Values are checked for line breaks first, so nothing
  // can be smuggled into the request; the value itself is never shown
  // because one of them may be a token.
  curl_slist* toCurl() const;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

struct Upload {
  std::istream* in = nullptr;
  bool failed = false;
};

// URL, protocols, headers, certificate checks, no redirects, and no proxy
// for this machine's loopback.
void setCommon(CURL* h, const std::string& url, curl_slist* headers, char* errbuf);

// The method and the body, if any; `upload` must outlive the transfer.
void setMethod(CURL* h, const std::string& method, const RequestBody& body, Upload& upload);

// Idle easy handles; a handle keeps its connections open for the next
// request to the same host.
class HandlePool {
 public:
  HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  ~HandlePool();

  CURL* take();
  void give(CURL* h);

 private:
  // Enough for the most uploads a page push keeps in flight.
  static constexpr size_t kMaxIdle = 64;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

class Lease {
 public:
  explicit Lease(HandlePool& pool) : pool_(pool), h_(pool.take()) {}
  ~Lease() { pool_.give(h_); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURL* get() const { return h_; }

 private:
  HandlePool& pool_;
  CURL* h_;
};

}  // namespace dz::http::detail
