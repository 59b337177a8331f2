#pragma once
// What the fuzz targets share: the input as text, cut into fields, and a
// property check that stops the run with a message libFuzzer records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace dz::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The input cut at the first `n - 1` occurrences of `sep`; missing fields
// are empty, the last one keeps the rest.
inline std::vector<std::string_view> fields(std::string_view in, char sep, size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    size_t at = in.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(in.substr(0, at));
    in.remove_prefix(at + 1);
  }
  out.push_back(in);
  out.resize(n);
  return out;
}

inline void require(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "property failed: %s\n", what);
    abort();
  }
}

// No C0 control other than those allowed, no DEL.
inline bool noControls(std::string_view s, std::string_view allowed = {}) {
  for (unsigned char c : s)
    if ((c < 0x20 || c == 0x7F) && allowed.find(static_cast<char>(c)) == std::string_view::npos) return false;
  return true;
}

}  // namespace dz::fuzz
