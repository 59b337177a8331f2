#include "http/curl_common.hpp"

#include <fmt/format.h>

#include "base/build_info.hpp"
#include "base/strings.hpp"

namespace dz::http::detail {

namespace {

size_t readUpload(char* buf, size_t size, size_t n, void* userdata) {
  auto* up = static_cast<Upload*>(userdata);
  up->in->read(buf, static_cast<std::streamsize>(size * n));
  auto got = up->in->gcount();
  if (got == 0 && up->in->bad()) {
    up->failed = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(got);
}

}  // namespace

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::pair<std::string, std::string> schemeAndHost(const std::string& url) {
  std::pair<std::string, std::string> out;
  CURLU* u = curl_url();
  if (!u) return out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
      out.first = toLower(part);
      curl_free(part);
    }
    part = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
      out.second = toLower(part);
      curl_free(part);
    }
  }
  curl_url_cleanup(u);
  return out;
}

bool isLoopback(std::string_view h) { return h == "localhost" || h == "[::1]" || h.substr(0, 4) == "127."; }

std::string curlReason(CURLcode rc, const char* errbuf) {
  std::string r = errbuf && errbuf[0] ? errbuf : curl_easy_strerror(rc);
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  return r;
}

std::string userAgent() { return std::string(build::kProgramName) + "/" + build::kVersion; }

void HeaderSet::set(const std::string& name, std::string_view value) {
  for (auto& [n, v] : items_) {
    if (n == name) {
      v = value;
      return;
    }
  }
  items_.emplace_back(name, std::string(value));
}

bool HeaderSet::has(const std::string& name) const {
  for (const auto& [n, v] : items_)
    if (n == name) return true;
  return false;
}

curl_slist* HeaderSet::toCurl() const {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      curl_slist_free_all(list);
      throw Error("out of memory building request headers");
    }
    list = next;
  };
  for (const auto& [n, v] : items_) {
    if (n.empty() || n.find_first_of(std::string_view(":\r\n\0 \t", 6)) != std::string::npos) {
      curl_slist_free_all(list);
      throw Error("invalid request header name " + dz::quote(n));
    }
    if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      curl_slist_free_all(list);
      throw Error("invalid value for request header " + n);
    }
    // "Name;" is how curl sends a header with an empty value.
    add(v.empty() ? n + ";" : n + ": " + v);
  }
  // curl would otherwise add headers of its own to bodies.
  if (!has("Content-Type")) add("Content-Type:");
  if (!has("Expect")) add("Expect:");
  return list;
}

void setCommon(CURL* h, const std::string& url, curl_slist* headers, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Redirects are not followed: one could hand a token to another host.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Certificates are always checked against the system's trust store.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (isLoopback(schemeAndHost(url).second)) curl_easy_setopt(h, CURLOPT_PROXY, "");
}

void setMethod(CURL* h, const std::string& method, const RequestBody& body, Upload& upload) {
  if (body.isStream()) {
    // No size given: HTTP/1.1 sends it chunked.
    upload.in = &body.in();
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    if (method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    return;
  }
  if (body.present()) {
    const std::string& b = body.bytes();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, b.data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    return;
  }
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // An empty body with "Content-Length: 0", which some proxies insist on.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

HandlePool::~HandlePool() {
  for (CURL* h : idle_) curl_easy_cleanup(h);
}

CURL* HandlePool::take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      CURL* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  CURL* h = curl_easy_init();
  if (!h) throw Error("cannot start an HTTP request: curl_easy_init failed");
  return h;
}

void HandlePool::give(CURL* h) {
  curl_easy_reset(h);
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdle) {
    idle_.push_back(h);
    return;
  }
  curl_easy_cleanup(h);
}

}  // namespace dz::http::detail
