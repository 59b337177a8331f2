// Feeds bytes to the amount parsers of the domain commands: the decimal
// (parseDomainDecimal), the "350.00 CZK" currency amount, the full-refund
// check, and, as JSON, the money filter of domain --json output
// (filterDomainMoney). Checks that only our errors escape, that an
// accepted amount is non-negative and a valid JSON number, and that a
// trailing fraction zero does not change its value.
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"
#include "commands/domains/common.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dz::commands::domains;
  const std::string_view in = dz::fuzz::text(data, size);
  try {
    const mpq_class v = parseDomainDecimal(in);
    dz::fuzz::require(v >= 0, "an amount is not negative");
    (void)dz::json::Number(std::string(in));  // throws when it is not a JSON number
    if (in.find('.') != std::string_view::npos && in.find_first_of("eE") == std::string_view::npos && in.size() < 128)
      dz::fuzz::require(parseDomainDecimal(std::string(in) + "0") == v, "a trailing zero keeps the value");
  } catch (const dz::Error&) {
  }
  try {
    const CurrencyAmount a = parseDomainCurrencyAmount(in);
    dz::fuzz::require(a.currency.size() == 3 && a.amount >= 0, "a currency amount has a currency code");
  } catch (const dz::Error&) {
  }
  const auto f = dz::fuzz::fields(in, ' ', 3);
  (void)fullRefundAmount(std::string(f[0]), std::string(f[1]), std::string(f[2]));
  try {
    dz::json::Value v = dz::json::parse(in);
    filterDomainMoney(v);
  } catch (const dz::Error&) {
  }
  return 0;
}
