#include "http/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "base/strings.hpp"
#include "base/units.hpp"
#include "http/curl_common.hpp"
#include "http/multiplexer.hpp"

namespace dz::http {

using namespace detail;

namespace {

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

// Keeps the Retry-After header of the final answer.
size_t keepRetryAfter(char* data, size_t size, size_t n, void* userdata) {
  auto* out = static_cast<std::string*>(userdata);
  std::string_view line(data, size * n);
  constexpr std::string_view name = "retry-after:";
  if (line.size() > name.size() && toLower(line.substr(0, name.size())) == name) {
    std::string v = trimSpace(line.substr(name.size()));
    *out = v.substr(0, 64);
  } else if (line.size() > 5 && line.substr(0, 5) == "HTTP/") {
    out->clear();  // a new status line: an informational answer came before
  }
  return size * n;
}

// Ends a transfer whose token was cancelled; curl calls this at least
// once a second, also while nothing moves.
int abortWhenCancelled(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const CancelToken*>(userdata)->cancelled() ? 1 : 0;
}

std::string byteLimit(size_t n) {
  return n % (size_t{1} << 20) == 0 ? fmt::format("{} MiB", n >> 20) : fmt::format("{} bytes", n);
}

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
  bool https = false;
  // Set for a multiplexed client: it carries every exchange.
  std::unique_ptr<Multiplexer> multiplexer;

  void addToken(HeaderSet& hs) const {
    if (!options.tokenHeader.empty()) hs.set(options.tokenHeader, options.tokenPrefix + token);
  }
};

void requireSecureBaseURL(std::string_view baseURL) {
  globalInit();
  const auto [scheme, host] = schemeAndHost(std::string(baseURL));
  if (scheme != "http" || isLoopback(host)) return;
  throw Error("refusing plain-HTTP API URL " + dz::quote(baseURL) +
              ": the API token would be sent unencrypted; use https:// (plain http:// is allowed only for localhost)");
}

Client::Client(std::string_view baseURL, std::string token, ClientOptions options)
    : Client(baseURL, std::move(token), std::move(options), 0) {}

Client::Client(std::string_view baseURL, std::string token, ClientOptions options, size_t multiplexedConnections) {
  globalInit();
  requireSecureBaseURL(baseURL);
  auto impl = std::make_shared<Impl>();
  impl->baseURL = trimTrailingSlashes(baseURL);
  impl->https = schemeAndHost(impl->baseURL).first == "https";
  impl->token = std::move(token);
  if (!options.monotonic) options.monotonic = [] { return std::chrono::steady_clock::now(); };
  if (multiplexedConnections > 0)
    impl->multiplexer = std::make_unique<Multiplexer>(multiplexedConnections, options.cancel);
  impl->options = std::move(options);
  impl_ = std::move(impl);
}

const std::string& Client::baseURL() const noexcept { return impl_->baseURL; }
const std::string& Client::token() const noexcept { return impl_->token; }
const ClientOptions& Client::options() const noexcept { return impl_->options; }

Client Client::withFreshConnections() const { return Client(baseURL(), token(), options()); }

Client Client::cancellableBy(const CancelToken& cancel, size_t maxBody) const {
  ClientOptions o = options();
  o.cancel = cancel;
  o.maxBody = maxBody;
  return Client(baseURL(), token(), std::move(o));
}

Client Client::multiplexed(size_t maxConnections) const {
  return Client(baseURL(), token(), options(), std::max<size_t>(maxConnections, 1));
}

Result Client::exchange(std::string_view method, std::string_view path, const Query& query, RequestBody body,
                        const Headers& headers, std::string_view contentType) const {
  const Impl& im = *impl_;
  const std::string m(method);
  const std::string url = joinURL(im.baseURL, path, query);

  HeaderSet hs;
  im.addToken(hs);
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
  if (response.cut == 0) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(im.options.maxBody));
  setMethod(h, m, body, upload);
  std::string retryAfter;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, keepRetryAfter);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &retryAfter);
  const CancelToken* cancel = im.options.cancel ? &*im.options.cancel : nullptr;
  if (cancel) {
    if (cancel->cancelled()) throw CancelledError();
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, cancel);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  // HTTP/2 over https when the server offers it (ALPN); plain http stays
  // HTTP/1.1.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, im.https ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  if (!im.options.caCertificates.empty()) {
    curl_blob trusted{const_cast<char*>(im.options.caCertificates.data()), im.options.caCertificates.size(),
                      CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &trusted);
  }

  CURLcode rc = CURLE_OK;
  if (im.multiplexer) {
    // Wait for a connection that may carry this request beside others
    // rather than open one more; curl knows once TLS has chosen the
    // protocol. Not over plain http, where it would wait for the first
    // answer before it opened a second connection.
    if (im.https) curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
    const Multiplexer::Outcome outcome = im.multiplexer->perform(h);
    if (outcome.multiError != CURLM_OK) {
      if (cancel && cancel->cancelled()) throw CancelledError();
      throw TransportError(m, url, curl_multi_strerror(outcome.multiError), false);
    }
    rc = outcome.result;
  } else {
    rc = curl_easy_perform(h);
  }
  if (cancel && cancel->cancelled()) throw CancelledError();
  if (response.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    throw Error(fmt::format("{} {}: answer too large (over {})", m, url, byteLimit(im.options.maxBody)));
  if (rc != CURLE_OK) {
    if (upload.failed) throw TransportError(m, url, "read request body: I/O error", false);
    if (rc == CURLE_OPERATION_TIMEDOUT)
      throw TransportError(m, url, "timed out after " + formatSecondsOrMillis(im.options.timeout), true);
    // A reused connection found dead makes curl send again, which a
    // streamed body cannot: that too is a lost connection. So are an
    // HTTP/2 connection that ended before the answer began (a partial
    // file without a status) and a stream the server reset.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool lost = rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING ||
                      rc == CURLE_SEND_FAIL_REWIND || rc == CURLE_HTTP2 || rc == CURLE_HTTP2_STREAM ||
                      (rc == CURLE_PARTIAL_FILE && status == 0);
    throw TransportError(m, url, curlReason(rc, errbuf), false, lost);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return Result{static_cast<int>(status), std::move(response.data), std::move(retryAfter)};
}

// ---- streaming ----

class ResponseStream::Impl {
 public:
  Impl(CancelToken token, std::string url, const ClientOptions& options)
      : token_(std::move(token)), url_(std::move(url)), options_(options) {}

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
        throw TransportError("GET", url_,
                             "timed out after " + formatSecondsOrMillis(options_.timeout) + " waiting for the answer",
                             true);
      step(kHeaderPoll);
    }
    if (!headersDone_) fail();
    if (status_ >= 200 && status_ <= 299) return;
    // An error answer: read it (up to kMaxErrorBody) for the caller.
    keepAll_ = true;
    while (!done_) step();
    if (result_ != CURLE_OK && !errorBodyCut_) fail();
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
        if (result_ != CURLE_OK && !errorBodyCut_) fail();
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

  std::string errorBody() const {
    if (status_ >= 200 && status_ <= 299) return "";
    return buf_.substr(pos_);
  }

 private:
  static constexpr size_t kMaxBuffered = 1 << 20;
  static constexpr size_t kMaxErrorBody = 1 << 20;
  // While waiting for the headers the deadline is checked this often.
  static constexpr int kHeaderPoll = 100;

  CancelToken token_;
  std::string url_;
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

std::string ResponseStream::errorBody() const { return impl_->errorBody(); }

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

std::unique_ptr<ResponseStream> Client::streamGet(const CancelToken& cancel, std::string_view path, const Query& query,
                                                  std::string_view accept) const {
  const Impl& im = *impl_;
  if (cancel.cancelled()) throw CancelledError();
  HeaderSet hs;
  im.addToken(hs);
  hs.set("Accept", accept);
  hs.set("User-Agent", userAgent());
  auto impl = std::make_unique<ResponseStream::Impl>(cancel, joinURL(im.baseURL, path, query), im.options);
  impl->start(hs);
  return std::make_unique<ResponseStream>(std::move(impl));
}

}  // namespace dz::http
