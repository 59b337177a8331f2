#include "cli/int_arg.hpp"

#include <charconv>

#include "base/error.hpp"

namespace dz::cli {

IntParse parseInteger(std::string_view text, IntText form, long long& out) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (form == IntText::DigitsOnly) {
    if (text.find_first_not_of("0123456789") != std::string_view::npos) return IntParse::NotInteger;
  } else if (b != e && *b == '+') {
    ++b;
  }
  if (b == e) return IntParse::NotInteger;
  long long n = 0;
  auto [end, ec] = std::from_chars(b, e, n);
  if (end != e || (ec != std::errc() && ec != std::errc::result_out_of_range)) return IntParse::NotInteger;
  if (ec == std::errc::result_out_of_range) return IntParse::OutOfRange;
  out = n;
  return IntParse::Ok;
}

long long parseIntArg(std::string_view text, long long min, const std::string& message, IntText form) {
  long long n = 0;
  if (parseInteger(text, form, n) != IntParse::Ok || n < min) throw Error(message);
  return n;
}

}  // namespace dz::cli
