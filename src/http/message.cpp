#include "http/message.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "base/error.hpp"
#include "base/strings.hpp"

namespace dz::http {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Characters allowed in a header name (an RFC 7230 token).
bool isTokenChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Percent-encoding: unreserved characters and `alsoKept` stay; a space
// becomes "+" when `plusForSpace`.
std::string escaped(std::string_view s, std::string_view alsoKept, bool plusForSpace) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c) || alsoKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == ' ' && plusForSpace) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string queryEscape(std::string_view s) { return escaped(s, {}, true); }

std::string queryUnescape(std::string_view s) {
  if (s.size() > INT_MAX) throw Error("decode query: text too long");
  // "+" is a space in form encoding only; libcurl decodes %XX, so an
  // escaped "%2B" still becomes "+".
  std::string plus(s);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  int length = 0;
  std::unique_ptr<char, decltype(&curl_free)> decoded(
      curl_easy_unescape(nullptr, plus.data(), static_cast<int>(plus.size()), &length), &curl_free);
  if (!decoded) throw Error("decode query: out of memory");
  return std::string(decoded.get(), static_cast<size_t>(length));
}

std::string pathSegment(std::string_view s, std::string_view alsoKept) { return escaped(s, alsoKept, false); }

std::string encodeQuery(const Query& query) {
  std::string out;
  for (const auto& [k, v] : query) {
    if (!out.empty()) out += '&';
    out += queryEscape(k);
    out += '=';
    out += queryEscape(v);
  }
  return out;
}

std::string canonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name)
    if (!isTokenChar(c)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

RequestBody RequestBody::stream(std::unique_ptr<std::istream> in) {
  RequestBody b;
  b.stream_ = std::move(in);
  return b;
}

TransportError::TransportError(std::string method, std::string url, std::string reason, bool timedOut,
                               bool connectionLost)
    : Error(method + " " + url + ": " + reason),
      method_(std::move(method)),
      url_(std::move(url)),
      reason_(std::move(reason)),
      timedOut_(timedOut),
      connectionLost_(connectionLost) {}

}  // namespace dz::http
