#include "term/width.hpp"

#include <utf8proc.h>

#include "base/strings.hpp"

namespace dz::term {

namespace {

// Length of the escape sequence at s[i] (s[i] is ESC): CSI up to its final
// byte, OSC up to BEL or ESC "\", otherwise ESC and one byte.
size_t escapeLength(std::string_view s, size_t i) {
  if (i + 1 >= s.size()) return 1;
  size_t j = i + 2;
  if (s[i + 1] == '[') {
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
    return (j < s.size() ? j + 1 : j) - i;
  }
  if (s[i + 1] == ']') {
    for (; j < s.size(); ++j) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
    }
    return j - i;
  }
  return 2;
}

}  // namespace

size_t displayWidth(std::string_view s) {
  size_t width = 0;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b') {
      i += escapeLength(s, i);
      continue;
    }
    const int cp = decodeRune(s, i);
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      // Invalid bytes (negative) and control characters: one column each,
      // as they are shown escaped or replaced.
      ++width;
    } else {
      // Unicode's East Asian widths and combining marks, as utf8proc
      // knows them: wide and fullwidth two, marks and zero-width none.
      width += static_cast<size_t>(utf8proc_charwidth(cp));
    }
  }
  return width;
}

}  // namespace dz::term
