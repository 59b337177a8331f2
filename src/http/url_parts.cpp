#include "http/url_parts.hpp"

#include <curl/curl.h>

#include <memory>

#include "base/percent_decode.hpp"
#include "base/strings.hpp"

namespace dz {

namespace {

using URLHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of the parsed URL as written (not decoded); false when the URL
// has no such part.
bool part(CURLU* u, CURLUPart which, std::string& out) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return false;
  out = text;
  curl_free(text);
  return true;
}

}  // namespace

bool parseURL(std::string_view text, URLParts& u) {
  // libcurl reads a C string: a NUL inside would cut the URL short.
  if (text.find('\0') != std::string_view::npos) return false;
  URLHandle url(curl_url(), &curl_url_cleanup);
  if (!url) return false;
  // Any scheme (ssh:// too), the path as written (no dot segments
  // removed), blanks left for the callers to refuse with their own message.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), flags) != CURLUE_OK) return false;

  std::string scheme, host, port, path, query, fragment, user;
  if (!part(url.get(), CURLUPART_SCHEME, scheme) || !part(url.get(), CURLUPART_HOST, host)) return false;
  u.scheme = toLower(scheme);
  u.hasUser = part(url.get(), CURLUPART_USER, user);
  u.hostname = host.size() >= 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  u.hostField = part(url.get(), CURLUPART_PORT, port) ? host + ":" + port : host;
  if (!part(url.get(), CURLUPART_PATH, path)) path = "/";
  u.hasQuery = part(url.get(), CURLUPART_QUERY, query);
  u.hasFragment = part(url.get(), CURLUPART_FRAGMENT, fragment);
  u.rest = path + (u.hasQuery ? "?" + query : "") + (u.hasFragment ? "#" + fragment : "");
  // Decoded here rather than by libcurl, which refuses control characters:
  // the callers say what is wrong with such a path themselves.
  return percentDecode(path, u.path);
}

}  // namespace dz
