#include "base/url_parts.hpp"

#include "base/percent_decode.hpp"
#include "base/strings.hpp"

namespace dz {

namespace {

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool parseURL(std::string_view text, URLParts& u) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view scheme = text.substr(0, sep);
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return false;
  }
  u.scheme = toLower(scheme);
  std::string_view after = text.substr(sep + 3);
  size_t authEnd = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, authEnd);
  u.rest = std::string(authEnd == std::string_view::npos ? "" : after.substr(authEnd));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.hasUser = true;
    authority = authority.substr(at + 1);
  }
  u.hostField = std::string(authority);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    u.hostname = std::string(authority.substr(1, close - 1));
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return false;
      port = tail.substr(1);
    }
  } else {
    size_t colon = authority.find(':');
    if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos) return false;
    u.hostname = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (!allDigits(port)) return false;

  std::string_view rest = u.rest;
  size_t hash = rest.find('#');
  u.hasFragment = hash != std::string_view::npos;
  rest = rest.substr(0, hash);
  size_t q = rest.find('?');
  u.hasQuery = q != std::string_view::npos;
  return percentDecode(rest.substr(0, q), u.path);
}

}  // namespace dz
