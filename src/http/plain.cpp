/*
 * Performs one blocking HTTP request and returns its status and body, or hands a successful body
 * piece by piece to the caller's sink. curl calls back into the functions here during the
 * transfer, and they record what happened in one PlainTransfer on the requester's stack. A
 * callback can only tell curl to stop, so the reason is kept in that record and turned into the
 * right exception, or into success, once curl has returned.
 */
#include "http/plain.hpp"

#include <exception>

#include "base/units.hpp"
#include "http/curl_common.hpp"

namespace dz::http {

using namespace detail;

namespace {

struct PlainTransfer {
  CURL* easy = nullptr;
  const PlainRequest* request = nullptr;
  PlainResponse* response = nullptr;
  std::string statusLine;  // of the last answer (after redirects)
  bool enough = false;     // stopped on purpose at maxBody
  // An exception must not unwind through curl's C code, so it waits here until curl_easy_perform
  // has returned.
  std::exception_ptr sinkError;
  // Starts before the connection is made, so the idle limit also covers connecting and waiting for
  // the first body byte.
  std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
  bool idled = false;  // ended for receiving nothing for too long
};

// Called by curl at least once a second, also while nothing arrives.
int plainProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<PlainTransfer*>(userdata);
  // A non-zero return makes curl abort the transfer; plainRequest looks at the token and `idled`
  // to tell the two causes apart.
  if (t->request->cancel && t->request->cancel->cancelled()) return 1;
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
  // With a sink, the body kept here is an error page and at most 4096 bytes of it are needed.
  const size_t cap = t->request->sink ? std::min<size_t>(t->request->maxBody, 4096) : t->request->maxBody;
  // Cannot wrap: the body stays below the cap as long as the transfer goes on. With a cap of 4096
  // and 4000 bytes held, room is 96; a piece of 200 bytes adds 96 and ends the transfer.
  const size_t room = cap - body.size();
  if (len < room) {
    body.append(data, len);
    return len;
  }
  body.append(data, room);
  // Also reached when the body fills the cap exactly. The flag lets plainRequest accept the write
  // error that the return value causes.
  t->enough = true;
  return CURL_WRITEFUNC_ERROR;
}

size_t plainHeader(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<PlainTransfer*>(userdata);
  std::string_view line(data, size * n);
  // Each answer's status line replaces the one before, so after redirects the last one remains.
  if (line.substr(0, 5) == "HTTP/") t->statusLine = std::string(line);
  return size * n;
}

// "HTTP/1.1 404 Not Found\r\n" -> "Not Found".
std::string reasonFromStatusLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The reason follows the second space. HTTP/2 sends none, so "HTTP/2 200 " gives an empty text
  // and the caller falls back to statusReason.
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return "";
  sp = line.find(' ', sp + 1);
  if (sp == std::string_view::npos) return "";
  std::string reason;
  // Control characters are dropped because the text comes from the server and ends up in
  // statusText.
  for (char c : line.substr(sp + 1))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) reason += c;
  return reason;
}

}  // namespace

// Fallback for answers without a reason of their own; an unlisted status gives an empty text. The
// views point at literals and stay valid.
std::string_view statusReason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

PlainResponse plainRequest(const PlainRequest& request) {
  globalInit();
  HeaderSet hs;
  // Canonical names make "accept" and "Accept" one entry, so the later of the two wins.
  for (const auto& [name, value] : request.headers) hs.set(canonicalHeaderKey(name), value);
  // curl keeps only a pointer to this list. Like the error buffer, body and upload state, it is
  // declared before the lease and so outlives the handle's use here.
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
  // Gives the handle back on every way out, including the throws below.
  Lease lease(*pool);
  CURL* h = lease.get();
  transfer.easy = h;
  setCommon(h, request.url, list.get(), errbuf);
  // Nothing secret is sent, so redirects are followed, but never to a
  // weaker protocol than the one asked for.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.url.rfind("https://", 0) == 0 ? "https" : "http,https");
  // A zero duration sets no limit here.
  if (request.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connectTimeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  if (request.idle.count() > 0 || request.cancel) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, plainProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // curl leaves the progress callback off unless this is cleared.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, plainBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, plainHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  setMethod(h, request.method, body, upload);

  CURLcode rc = curl_easy_perform(h);
  // These causes come before the check of rc, where they would appear only as a general write or
  // abort error. A cancelled token throws even if the transfer has completed.
  if (transfer.sinkError) std::rethrow_exception(transfer.sinkError);
  if (request.cancel && request.cancel->cancelled()) throw CancelledError();
  if (transfer.idled)
    throw TransportError(request.method, request.url, "no data received for " + formatSecondsOrMillis(request.idle),
                         true);
  // A write error with `enough` set is the deliberate stop at the size cap, so the shortened body
  // counts as a success.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.enough)) {
    if (rc == CURLE_OPERATION_TIMEDOUT) throw TransportError(request.method, request.url, curlReason(rc, errbuf), true);
    throw TransportError(request.method, request.url, curlReason(rc, errbuf), false);
  }
  // curl writes this value through a pointer to long, so an int would be too small on 64-bit
  // Linux.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  std::string reason = reasonFromStatusLine(transfer.statusLine);
  if (reason.empty()) reason = statusReason(response.status);
  // Gives "404 Not Found", or just the number when no reason is known.
  response.statusText = std::to_string(status) + (reason.empty() ? "" : " " + reason);
  return response;
}

}  // namespace dz::http
