#include "api/client.hpp"
#include "api/plain_http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/build_info.hpp"
#include "base/strings.hpp"

namespace dz::api {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string joinURL(const std::string& base, std::string_view path, const Query& query) {
  std::string url = base;
  url += path;
  std::string q = encodeQuery(query);
  if (!q.empty()) {
    url += '?';
    url += q;
  }
  return url;
}

// The URL's lower-case scheme and its host; empty when it does not parse.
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

bool isLoopbackHost(const std::string& url) { return isLoopback(schemeAndHost(url).second); }

// A bounded answer body; `tooLarge` tells why the transfer was stopped.
struct BodySink {
  std::string data;
  size_t max = 0;
  bool tooLarge = false;
  // When set, the answer is cut at this size and the rest read and dropped.
  size_t cut = 0;
};

size_t appendBounded(char* data, size_t size, size_t n, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  if (sink->cut > 0) {
    size_t room = sink->cut > sink->data.size() ? sink->cut - sink->data.size() : 0;
    sink->data.append(data, std::min(room, size * n));
    return size * n;
  }
  if (sink->data.size() + size * n > sink->max) {
    sink->tooLarge = true;
    return 0;  // curl ends the transfer with a write error
  }
  sink->data.append(data, size * n);
  return size * n;
}

std::string byteLimit(size_t n) {
  return n % (size_t{1} << 20) == 0 ? fmt::format("{} MiB", n >> 20) : fmt::format("{} bytes", n);
}

std::string formatDuration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// Request headers by canonical name; setting a name again replaces it.
class HeaderSet {
 public:
  void set(const std::string& name, std::string_view value) {
    for (auto& [n, v] : items_) {
      if (n == name) {
        v = value;
        return;
      }
    }
    items_.emplace_back(name, std::string(value));
  }

  bool has(const std::string& name) const {
    for (const auto& [n, v] : items_)
      if (n == name) return true;
    return false;
  }

  // curl's list form. Values are checked for line breaks first, so nothing
  // can be smuggled into the request; the value itself is never shown
  // because one of them is the API token.
  curl_slist* toCurl() const {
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

void setCommon(CURL* h, const std::string& url, curl_slist* headers, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // The platform does not redirect; following one could hand the API key
  // to another host.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Certificates are always checked against the system's trust store.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (isLoopbackHost(url)) curl_easy_setopt(h, CURLOPT_PROXY, "");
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

std::string curlReason(CURLcode rc, const char* errbuf) {
  std::string r = errbuf && errbuf[0] ? errbuf : curl_easy_strerror(rc);
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  return r;
}

// Idle easy handles; a handle keeps its connections open for the next
// request to the same host.
class HandlePool {
 public:
  HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  ~HandlePool() {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  CURL* take() {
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

  void give(CURL* h) {
    curl_easy_reset(h);
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

 private:
  static constexpr size_t kMaxIdle = 8;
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

std::string userAgent() { return std::string(build::kProgramName) + "/" + build::kVersion; }

std::string trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// ---- Client ----

struct Client::Impl {
  std::string baseURL;
  std::string token;
  ClientOptions options;
  mutable HandlePool pool;
};

void requireSecureBaseURL(std::string_view baseURL) {
  globalInit();
  const auto [scheme, host] = schemeAndHost(std::string(baseURL));
  if (scheme != "http" || isLoopback(host)) return;
  throw Error("refusing plain-HTTP API URL " + dz::quote(baseURL) +
              ": the API token would be sent unencrypted; use https:// (plain http:// is allowed only for localhost)");
}

Client::Client(std::string_view baseURL, std::string token, ClientOptions options) {
  globalInit();
  requireSecureBaseURL(baseURL);
  auto impl = std::make_shared<Impl>();
  impl->baseURL = trimTrailingSlashes(baseURL);
  impl->token = std::move(token);
  if (!options.sleep) options.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!options.monotonic) options.monotonic = [] { return std::chrono::steady_clock::now(); };
  impl->options = std::move(options);
  impl_ = std::move(impl);
}

Client New(std::string_view baseURL, std::string token, ClientOptions options) {
  return Client(baseURL, std::move(token), std::move(options));
}

const std::string& Client::baseURL() const noexcept { return impl_->baseURL; }
const std::string& Client::token() const noexcept { return impl_->token; }
const ClientOptions& Client::options() const noexcept { return impl_->options; }

std::string Client::doWithHeaders(std::string_view method, std::string_view path, const Query& query,
                                  RequestBody body, const Headers& headers, std::string_view contentType) const {
  HTTPResult r = exchange(method, path, query, std::move(body), headers, contentType);
  if (r.status < 200 || r.status > 299) throw APIError(r.status, std::string(path), std::move(r.body));
  return std::move(r.body);
}

HTTPResult Client::exchange(std::string_view method, std::string_view path, const Query& query, RequestBody body,
                            const Headers& headers, std::string_view contentType) const {
  const Impl& im = *impl_;
  const std::string m(method);
  const std::string url = joinURL(im.baseURL, path, query);

  HeaderSet hs;
  if (!im.options.tokenHeader.empty()) hs.set(im.options.tokenHeader, im.options.tokenPrefix + im.token);
  hs.set("Accept", "application/json");
  hs.set("User-Agent", userAgent());
  if (body.present() && !contentType.empty()) hs.set("Content-Type", contentType);
  for (const auto& [name, value] : headers)
    if (!value.empty()) hs.set(canonicalHeaderKey(name), value);
  SlistPtr list(hs.toCurl());

  char errbuf[CURL_ERROR_SIZE] = {0};
  BodySink response{.data = {}, .max = im.options.maxBody, .tooLarge = false};
  Upload upload;
  Lease lease(im.pool);
  CURL* h = lease.get();
  setCommon(h, url, list.get(), errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(im.options.timeout.count()));
  response.cut = im.options.maxResponseBytes;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBounded);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
  // A declared length over the limit fails before anything is read.
  if (response.cut == 0)
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(im.options.maxBody));
  setMethod(h, m, body, upload);

  CURLcode rc = curl_easy_perform(h);
  if (response.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    throw Error(fmt::format("{} {}: answer too large (over {})", m, url, byteLimit(im.options.maxBody)));
  if (rc != CURLE_OK) {
    if (upload.failed) throw TransportError(m, url, "read request body: I/O error", false);
    if (rc == CURLE_OPERATION_TIMEDOUT)
      throw TransportError(m, url, "timed out after " + formatDuration(im.options.timeout), true);
    throw TransportError(m, url, curlReason(rc, errbuf), false);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return HTTPResult{static_cast<int>(status), std::move(response.data)};
}

std::string Client::doRequest(std::string_view method, std::string_view path, RequestBody body,
                              std::string_view contentType) const {
  return doWithHeaders(method, path, {}, std::move(body), {}, contentType);
}

std::string Client::requestJSON(std::string_view method, std::string_view path, const Query& query,
                                const json::Value* in) const {
  if (!in) return doWithHeaders(method, path, query, RequestBody(), {}, "");
  return doWithHeaders(method, path, query, json::write(*in), {}, "application/json");
}

void Client::deleteJSON(std::string_view path, const json::Value* in) const {
  requestJSON("DELETE", path, {}, in);
}

// ---- streaming ----

class ResponseStream::Impl {
 public:
  Impl(CancelToken token, std::string url, std::string path, const ClientOptions& options)
      : token_(std::move(token)), url_(std::move(url)), path_(std::move(path)), options_(options) {}

  ~Impl() {
    if (registered_) token_.removeCallback(callbackID_);
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
  }

  void start(const HeaderSet& hs) {
    headers_.reset(hs.toCurl());
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) throw Error("cannot start an HTTP request: curl init failed");
    setCommon(easy_, url_, headers_.get(), errbuf_);
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    // No overall limit: a quiet log stream may stay open for hours. Dead
    // peers are still noticed through TCP keep-alive.
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Impl::onData);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_multi_add_handle(multi_, easy_);
    CURLM* multi = multi_;
    callbackID_ = token_.onCancel([multi] { curl_multi_wakeup(multi); });
    registered_ = true;

    // The answer's headers come within the request time-out, as for every
    // other request; only the body may then stay open for ever.
    const auto deadline = options_.monotonic() + options_.timeout;
    while (!headersDone_ && !done_) {
      if (options_.monotonic() >= deadline)
        throw TransportError("GET", url_, "timed out after " + formatDuration(options_.timeout) + " waiting for the answer",
                             true);
      step(kHeaderPoll);
    }
    if (!headersDone_) fail();
    if (status_ >= 200 && status_ <= 299) return;
    // An error answer: read it (up to kMaxErrorBody) and report it.
    keepAll_ = true;
    while (!done_) step();
    if (result_ != CURLE_OK && !errorBodyCut_) fail();
    throw APIError(static_cast<int>(status_), path_, buf_.substr(pos_));
  }

  size_t read(char* out, size_t n) {
    while (true) {
      if (closed_) return 0;
      if (token_.cancelled()) throw CancelledError();
      if (size_t avail = buf_.size() - pos_; avail > 0) {
        size_t k = std::min(avail, n);
        buf_.copy(out, k, pos_);
        pos_ += k;
        if (pos_ == buf_.size()) {
          buf_.clear();
          pos_ = 0;
        }
        if (paused_ && buf_.size() - pos_ < kMaxBuffered) {
          paused_ = false;
          curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
        return k;
      }
      if (done_) {
        if (result_ != CURLE_OK) fail();
        return 0;
      }
      step();
    }
  }

  void close() {
    closed_ = true;
    curl_multi_wakeup(multi_);
  }

  long status() const { return status_; }

 private:
  static constexpr size_t kMaxBuffered = 1 << 20;
  static constexpr size_t kMaxErrorBody = 1 << 20;
  // While waiting for the headers the deadline is checked this often.
  static constexpr int kHeaderPoll = 100;

  CancelToken token_;
  std::string url_;
  std::string path_;
  ClientOptions options_;
  bool errorBodyCut_ = false;
  SlistPtr headers_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  uint64_t callbackID_ = 0;
  bool registered_ = false;
  char errbuf_[CURL_ERROR_SIZE] = {0};

  std::string buf_;
  size_t pos_ = 0;
  bool headersDone_ = false;
  bool done_ = false;
  bool paused_ = false;
  bool keepAll_ = false;
  long status_ = 0;
  CURLcode result_ = CURLE_OK;
  std::string multiError_;
  std::atomic<bool> closed_{false};

  // One round: let curl move data, then wait for the socket, a wake-up
  // from cancel()/close(), or at most `waitMs`.
  void step(int waitMs = 1000) {
    if (token_.cancelled()) throw CancelledError();
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) {
      done_ = true;
      result_ = CURLE_RECV_ERROR;
      multiError_ = curl_multi_strerror(mc);
      return;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    if (done_ || buf_.size() > pos_ || closed_) return;
    curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
  }

  [[noreturn]] void fail() {
    std::string reason = multiError_.empty() ? curlReason(result_, errbuf_) : multiError_;
    throw TransportError("GET", url_, reason, result_ == CURLE_OPERATION_TIMEDOUT);
  }

  static size_t onData(char* data, size_t size, size_t n, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (self->keepAll_ && self->buf_.size() + size * n > kMaxErrorBody) {
      // Enough of an error answer to report; the rest is not read.
      self->errorBodyCut_ = true;
      return 0;
    }
    if (!self->keepAll_ && self->buf_.size() - self->pos_ >= kMaxBuffered) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->buf_.append(data, size * n);
    return size * n;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    size_t len = size * n;
    // The blank line after the headers; informational answers (1xx) have
    // one too, so only a final status counts.
    if (len > 0 && len <= 2 && (data[0] == '\r' || data[0] == '\n')) {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {
        self->status_ = code;
        self->headersDone_ = true;
      }
    }
    return len;
  }
};

ResponseStream::ResponseStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ResponseStream::~ResponseStream() = default;

int ResponseStream::status() const { return static_cast<int>(impl_->status()); }

size_t ResponseStream::read(char* buf, size_t n) { return impl_->read(buf, n); }

void ResponseStream::close() { impl_->close(); }

bool ResponseStream::readLine(std::string& line, size_t maxLength) {
  char chunk[4096];
  while (true) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      if (nl > maxLength) throw Error(fmt::format("read stream: line longer than {} bytes", maxLength));
      line.assign(pending_, 0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending_.erase(0, nl + 1);
      return true;
    }
    if (pending_.size() > maxLength) throw Error(fmt::format("read stream: line longer than {} bytes", maxLength));
    size_t got = read(chunk, sizeof chunk);
    if (got == 0) {
      if (pending_.empty()) return false;
      line = std::move(pending_);
      pending_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    pending_.append(chunk, got);
  }
}

std::unique_ptr<ResponseStream> Client::streamGet(const CancelToken& cancel, std::string_view path,
                                                  const Query& query) const {
  const Impl& im = *impl_;
  if (cancel.cancelled()) throw CancelledError();
  HeaderSet hs;
  hs.set("X-API-Key", im.token);
  hs.set("Accept", "application/x-ndjson");
  hs.set("User-Agent", userAgent());
  auto impl =
      std::make_unique<ResponseStream::Impl>(cancel, joinURL(im.baseURL, path, query), std::string(path), im.options);
  impl->start(hs);
  return std::make_unique<ResponseStream>(std::move(impl));
}

}  // namespace dz::api

// ---- requests outside the platform ----

namespace dz::api {

namespace {

struct PlainTransfer {
  CURL* easy = nullptr;
  const PlainRequest* request = nullptr;
  PlainResponse* response = nullptr;
  std::string statusLine;  // of the last answer (after redirects)
  bool enough = false;     // stopped on purpose at maxBody
  std::exception_ptr sinkError;
  std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
  bool idled = false;  // ended for receiving nothing for too long
};

// Called by curl at least once a second, also while nothing arrives.
int plainProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<PlainTransfer*>(userdata);
  if (t->request->idle.count() > 0 && std::chrono::steady_clock::now() - t->lastData > t->request->idle) {
    t->idled = true;
    return 1;
  }
  return 0;
}

size_t plainBody(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<PlainTransfer*>(userdata);
  const size_t len = size * n;
  t->lastData = std::chrono::steady_clock::now();
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  // Only a successful answer's body reaches the sink; an error page is
  // kept (briefly) instead.
  if (t->request->sink && code >= 200 && code <= 299) {
    try {
      t->request->sink(std::string_view(data, len));
    } catch (...) {
      t->sinkError = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  std::string& body = t->response->body;
  const size_t cap = t->request->sink ? std::min<size_t>(t->request->maxBody, 4096) : t->request->maxBody;
  const size_t room = cap - body.size();
  if (len < room) {
    body.append(data, len);
    return len;
  }
  body.append(data, room);
  t->enough = true;
  return CURL_WRITEFUNC_ERROR;
}

size_t plainHeader(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<PlainTransfer*>(userdata);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") t->statusLine = std::string(line);
  return size * n;
}

// "HTTP/1.1 404 Not Found\r\n" -> "Not Found".
std::string reasonFromStatusLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return "";
  sp = line.find(' ', sp + 1);
  if (sp == std::string_view::npos) return "";
  std::string reason;
  for (char c : line.substr(sp + 1))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) reason += c;
  return reason;
}

}  // namespace

std::string_view statusReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

PlainResponse plainRequest(const PlainRequest& request) {
  globalInit();
  HeaderSet hs;
  for (const auto& [name, value] : request.headers) hs.set(canonicalHeaderKey(name), value);
  SlistPtr list(hs.toCurl());

  PlainResponse response;
  PlainTransfer transfer{nullptr, &request, &response, {}, false, nullptr};
  char errbuf[CURL_ERROR_SIZE] = {0};
  Upload upload;
  RequestBody body = request.body ? RequestBody(*request.body) : RequestBody();

  // Handles (and their open connections) are kept for the next request:
  // the tracker sends its messages one after another to one collector.
  // Never destroyed, so a background task still running when the program
  // ends never meets a pool that is gone.
  static HandlePool* pool = new HandlePool;
  Lease lease(*pool);
  CURL* h = lease.get();
  transfer.easy = h;
  setCommon(h, request.url, list.get(), errbuf);
  // Nothing secret is sent, so redirects are followed, but never to a
  // weaker protocol than the one asked for.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   request.url.rfind("https://", 0) == 0 ? "https" : "http,https");
  if (request.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connectTimeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  if (request.idle.count() > 0) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, plainProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, plainBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, plainHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  setMethod(h, request.method, body, upload);

  CURLcode rc = curl_easy_perform(h);
  if (transfer.sinkError) std::rethrow_exception(transfer.sinkError);
  if (transfer.idled)
    throw TransportError(request.method, request.url,
                         "no data received for " + formatDuration(request.idle), true);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.enough)) {
    if (rc == CURLE_OPERATION_TIMEDOUT) throw TransportError(request.method, request.url, curlReason(rc, errbuf), true);
    throw TransportError(request.method, request.url, curlReason(rc, errbuf), false);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  std::string reason = reasonFromStatusLine(transfer.statusLine);
  if (reason.empty()) reason = statusReason(response.status);
  response.statusText = std::to_string(status) + (reason.empty() ? "" : " " + reason);
  return response;
}

}  // namespace dz::api
