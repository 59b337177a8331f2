/*
 * Decoding is a single pass from left to right, so decoded output is not decoded again: "%252F"
 * gives "%2F".
 */
#include "base/percent_decode.hpp"

namespace dz {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // A sequence cut off by the end counts as a bad digit, so "%2" fails.
    int hi = i + 1 < in.size() ? hexDigitValue(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? hexDigitValue(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace dz
