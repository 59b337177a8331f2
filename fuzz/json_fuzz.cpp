// Feeds bytes to the JSON reader (parse, the local-file reader
// parseFileObject, the number-text check of json::Number) and checks that
// what reads also writes and reads back to the same value in compact,
// indented and key-sorted form, that accepted number texts keep their
// exact text, and that a double written as a number reads back equal.
// Only the reader's own errors may escape a parse.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/json_decode.hpp"
#include "base/json_file.hpp"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "property failed: %s\n", what);
    abort();
  }
}

void roundTrip(const dz::json::Value& v) {
  using namespace dz::json;
  const std::string compact = write(v);
  const Value again = parse(compact);
  // Writing replaces invalid UTF-8 with U+FFFD; after one pass it is fixed.
  require(write(again) == compact, "compact text reads back to the same value");
  require(parse(pretty(v)) == again, "indented text reads back to the same value");
  const Value sorted = parse(write(v, {.sortKeys = true}));
  require(write(sorted, {.sortKeys = true}) == write(again, {.sortKeys = true}), "sorted text reads back");
  (void)looseInteger(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dz::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    roundTrip(parse(text));
  } catch (const SyntaxError&) {
  }
  try {
    const Value doc = parseFileObject(text);
    require(doc.isObject(), "a local file's document is an object");
    roundTrip(doc);
  } catch (const dz::Error&) {
  }
  try {
    const Number n{std::string(text)};
    require(n.text() == text, "a number keeps its text");
    const Value v = parse(text);
    require(v.isNumber() && v.asNumber() == n, "a number text parses as that number");
    require(write(v) == text, "a number writes as its text");
  } catch (const dz::Error&) {
  }
  if (size == sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof d);
    if (std::isfinite(d)) {
      const Number n = Number::fromDouble(d);
      require(std::strtod(n.text().c_str(), nullptr) == d, "a double's text reads back as that double");
      require(parse(n.text()).asNumber() == n, "a double's text is a JSON number");
    }
  }
  return 0;
}
