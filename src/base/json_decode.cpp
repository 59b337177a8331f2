/*
 * Converts JSON values to C++ types and reports mismatches as DecodeError. The fromJSON overloads
 * accept null by leaving the target unchanged, and write to it only after the value has passed its
 * checks. They throw with no record or path, since they do not know where the value sits;
 * DecodeError::within() returns a copy with one more step put in front. looseInteger() is the
 * lenient counterpart, which gives 0 where the others throw.
 */
#include "base/json_decode.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace dz::json {

namespace {

// Only numbers and booleans show their content; a string appears in the message by its type alone.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Type::Number:
      return "number " + v.asNumber().text();
    case Type::Bool:
      return v.asBool() ? "boolean true" : "boolean false";
    default:
      return typeName(v.type());
  }
}

[[noreturn]] void mismatch(const char* want, const Value& v) {
  throw DecodeError("", "", std::string("expected ") + want + ", got " + describe(v));
}

std::string message(const std::string& record, const std::string& path, const std::string& problem) {
  std::string m = "json: ";
  if (!path.empty()) {
    m += "field " + path;
    if (!record.empty()) m += " of " + record;
    m += ": ";
  } else if (!record.empty()) {
    m += record + ": ";
  }
  return m + problem;
}

template <class Int>
void readInteger(const Value& v, Int& out) {
  if (v.isNull()) return;
  if (!v.isNumber()) mismatch("an integer", v);
  const std::string& t = v.asNumber().text();
  // The spelling decides, so "1e3" and "2.0" are refused although their values are whole.
  if (!v.asNumber().isInteger()) mismatch("an integer", v);
  Int n{};
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // from_chars reports overflow for the exact target type: 3000000000 fails for a 32-bit int but
  // fits a 64-bit one.
  if (ec != std::errc() || end != t.data() + t.size())
    throw DecodeError("", "", "number " + t + " does not fit in a " + std::to_string(sizeof(Int) * 8) + "-bit integer");
  out = n;
}

}  // namespace

DecodeError::DecodeError(std::string record, std::string path, std::string problem)
    : Error(message(record, path, problem)),
      record_(std::move(record)),
      path_(std::move(path)),
      problem_(std::move(problem)) {}

DecodeError DecodeError::within(std::string_view step, std::string_view record) const {
  std::string p(step);
  if (!path_.empty()) {
    // Paths grow from the inside out. Step "items" before "[2]" gives "items[2]", and before
    // "name" gives "items.name".
    if (path_[0] != '[') p += '.';
    p += path_;
  }
  // An empty record keeps the one already set; any other replaces it.
  return DecodeError(record.empty() ? record_ : std::string(record), std::move(p), problem_);
}

void fromJSON(const Value& v, std::string& out) {
  if (v.isNull()) return;
  if (!v.isString()) mismatch("a string", v);
  out = v.asString();
}

void fromJSON(const Value& v, bool& out) {
  if (v.isNull()) return;
  if (!v.isBool()) mismatch("a boolean", v);
  out = v.asBool();
}

void fromJSON(const Value& v, int& out) { readInteger(v, out); }
void fromJSON(const Value& v, long& out) { readInteger(v, out); }
void fromJSON(const Value& v, long long& out) { readInteger(v, out); }

void fromJSON(const Value& v, double& out) {
  if (v.isNull()) return;
  if (!v.isNumber()) mismatch("a number", v);
  const std::string& t = v.asNumber().text();
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(d))
    throw DecodeError("", "", "number " + t + " is out of range");
  out = d;
}

void fromJSON(const Value& v, Number& out) {
  if (v.isNull()) return;
  if (!v.isNumber()) mismatch("a number", v);
  out = v.asNumber();
}

void fromJSON(const Value& v, Value& out) { out = v; }

Fields::Fields(const Value& v, std::string_view record) : record_(record) {
  if (v.isNull()) return;
  if (!v.isObject()) throw DecodeError(std::string(record), "", "expected an object, got " + describe(v));
  // Points into v, so v must outlive this object. A null value has returned before this is set.
  obj_ = &v.asObject();
}

long long looseInteger(const Value& v) {
  if (v.isString()) {
    std::string_view s = v.asString();
    // from_chars does not accept a leading plus sign, so one is removed: "+5" reads as 5.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+') return 0;
    long long n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole string must be a number: "12abc" and " 5" both give 0.
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    return n;
  }
  if (v.isNumber()) {
    const std::string& t = v.asNumber().text();
    if (v.asNumber().isInteger()) {
      long long n = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      if (ec == std::errc() && end == t.data() + t.size()) return n;
    }
    // Reached by fractions, exponents and integers too long for 64 bits. Truncation goes toward
    // zero, so "2.9" gives 2 and "-2.9" gives -2; if the conversion fails, d stays 0.
    double d = 0;
    std::from_chars(t.data(), t.data() + t.size(), d);
    d = std::trunc(d);
    // Out-of-range values have no sensible integer reading.
    if (!(d >= -9.2e18 && d <= 9.2e18)) return 0;
    return static_cast<long long>(d);
  }
  return 0;
}

}  // namespace dz::json
