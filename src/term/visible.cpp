#include "term/visible.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"

namespace dz::term {

namespace {

bool isBidiControl(int cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

}  // namespace

std::string visible(std::string_view s, const VisibleOptions& opts) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const int cp = decodeRune(s, i);
    if (cp == '\n' && opts.keepNewlines) {
      out += '\n';
    } else if (cp == '\t' && opts.keepTabs) {
      out += '\t';
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[start]));
    } else if (cp < 0x20 || cp == 0x7F) {
      out += fmt::format("\\x{:02x}", cp);
    } else if ((cp >= 0x80 && cp < 0xA0) || isBidiControl(cp)) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::string shownText(std::string_view s) {
  std::string q = quote(s);
  if (q.size() == s.size() + 2) return std::string(s);
  return q.substr(1, q.size() - 2);
}

}  // namespace dz::term
