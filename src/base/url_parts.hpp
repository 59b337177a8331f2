#pragma once
// The parts of an absolute URL that remote parsing and host checks look
// at. One function, so that it can be swapped for a URL library's parser.
#include <string>
#include <string_view>

namespace dz {

struct URLParts {
  std::string scheme;     // lower case
  bool hasUser = false;   // user name (and password) present
  std::string hostField;  // host with optional port, IPv6 brackets kept
  std::string hostname;   // host without port and brackets
  std::string rest;       // everything after the host field, as written
  std::string path;       // percent-decoded
  bool hasQuery = false;
  bool hasFragment = false;
};

// scheme://[user[:password]@]host[:port][/path][?query][#fragment]
// False for anything else: no scheme, a non-numeric port, an unclosed
// IPv6 bracket, a bad percent escape in the path.
bool parseURL(std::string_view text, URLParts& u);

}  // namespace dz
