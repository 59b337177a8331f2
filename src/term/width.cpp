#include "term/width.hpp"

#include <iterator>

#include "base/strings.hpp"

namespace dz::term {

namespace {

struct Range {
  int lo, hi;
};

bool inRanges(int cp, const Range* begin, const Range* end) {
  for (const Range* r = begin; r != end; ++r)
    if (cp >= r->lo && cp <= r->hi) return true;
  return false;
}

constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x2E80, 0x303E},
    {0x3041, 0x33FF}, {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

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
    int cp = decodeRune(s, i);
    if (cp < 0) {
      ++width;
    } else if (inRanges(cp, std::begin(kZeroWidth), std::end(kZeroWidth))) {
      // combining marks and zero-width characters join the one before
    } else if (inRanges(cp, std::begin(kWide), std::end(kWide))) {
      width += 2;
    } else {
      ++width;
    }
  }
  return width;
}

}  // namespace dz::term
