#pragma once
// Request and response pieces that do not depend on the HTTP library:
// query encoding, header names, request bodies, errors and the open
// response stream.
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace dz::http {

// Query parameters; a map keeps the keys sorted.
using Query = std::map<std::string, std::string>;

// Extra request headers, in the order given.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Form encoding with keys in sorted order: "a=1&b=x+y%2Fz".
std::string encodeQuery(const Query& query);

// Escapes a text for use as a query key or value (spaces become "+").
std::string queryEscape(std::string_view s);

// The reverse, with libcurl's decoder: "a%20b+c" -> "a b c"; a "%" not
// followed by two hexadecimal digits stays as it is. Loads libcurl.
std::string queryUnescape(std::string_view s);

// Escapes a text for use as one URL path segment: letters, digits, "-._~"
// and the characters of `alsoKept` stay, everything else ("/" included)
// becomes %XX.
std::string pathSegment(std::string_view s, std::string_view alsoKept = {});

// "x-file-modified-at" -> "X-File-Modified-At". Names holding characters
// that are not allowed in header names are returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

// An optional request body: nothing, bytes, or a stream whose length is
// not known in advance (sent in chunks as it is read).
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(std::string bytes) : bytes_(std::move(bytes)) {}
  // The request owns the stream and releases it when it is done.
  static RequestBody stream(std::unique_ptr<std::istream> in);

  bool present() const noexcept { return bytes_.has_value() || stream_ != nullptr; }
  bool isStream() const noexcept { return stream_ != nullptr; }
  const std::string& bytes() const { return *bytes_; }
  std::istream& in() const { return *stream_; }

 private:
  std::optional<std::string> bytes_;
  std::unique_ptr<std::istream> stream_;
};

// A request that got no HTTP answer: refused or dropped connection, DNS or
// TLS failure, time-out.
class TransportError : public Error {
 public:
  TransportError(std::string method, std::string url, std::string reason, bool timedOut,
                 bool connectionLost = false);
  const std::string& method() const noexcept { return method_; }
  const std::string& url() const noexcept { return url_; }
  const std::string& reason() const noexcept { return reason_; }
  bool timedOut() const noexcept { return timedOut_; }
  // The connection broke (reset, or closed without an answer) after the
  // request went out, as a restarting server or a balancer does.
  bool connectionLost() const noexcept { return connectionLost_; }

 private:
  std::string method_;
  std::string url_;
  std::string reason_;
  bool timedOut_;
  bool connectionLost_;
};

// The body of a streamed response, read as it arrives. One thread reads;
// close() may come from any thread.
class ResponseStream {
 public:
  class Impl;
  explicit ResponseStream(std::unique_ptr<Impl> impl);
  ~ResponseStream();
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;

  int status() const;

  // For an answer outside 200-299: its body, already read when the stream
  // was returned (at most 1 MiB; a longer one is cut there).
  std::string errorBody() const;

  // Up to n bytes; blocks until at least one byte, the end of the stream
  // or close(), and returns 0 for the latter two. Throws CancelledError
  // once the request's token is cancelled, TransportError when the
  // connection fails.
  size_t read(char* buf, size_t n);

  // The next line without its "\n" (or "\r\n"); false at the end. A last
  // line without a line end is still returned. Lines longer than maxLength
  // bytes are an error.
  bool readLine(std::string& line, size_t maxLength = 64 * 1024);

  // Ends the stream: a blocked read() returns 0 soon after.
  void close();

 private:
  std::unique_ptr<Impl> impl_;
  std::string pending_;  // bytes read but not yet returned as a line
};

}  // namespace dz::http
