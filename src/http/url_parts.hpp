#pragma once
// The parts of an absolute URL that remote parsing and host checks look
// at, by libcurl's URL parser (loads libcurl).
#include <string>
#include <string_view>

namespace dz {

struct URLParts {
  std::string scheme;     // lower case
  bool hasUser = false;   // user name (and password) present
  std::string hostField;  // host with optional port (as a number), IPv6 brackets kept
  std::string hostname;   // host without port and brackets
  std::string rest;       // path ("/" when none), "?" query and "#" fragment as written
  std::string path;       // percent-decoded
  bool hasQuery = false;
  bool hasFragment = false;
};

// scheme://[user[:password]@]host[:port][/path][?query][#fragment]
// False for anything else: no scheme, no host, a port that is not a
// number up to 65535, a malformed host (an unclosed IPv6 bracket), control
// characters, a bad percent escape in the path.
bool parseURL(std::string_view text, URLParts& u);

}  // namespace dz
