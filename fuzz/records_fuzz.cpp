// Feeds a JSON document to the record decoders: the built-in field
// decoders of json_decode (strings, integers, doubles, exact numbers,
// optionals, lists, looseInteger) and every platform record the API
// client decodes (accounts, apps, stacks, pages, domains). A value that
// does not fit must be a DecodeError. Domain records, which the program
// also writes as JSON, must read back from what they write unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/pages.hpp"
#include "api/records.hpp"
#include "api/records_domains.hpp"
#include "base/json.hpp"
#include "base/json_decode.hpp"

namespace {

using dz::json::DecodeError;
using dz::json::Value;

template <class T>
std::optional<T> tryDecode(const Value& v) {
  using dz::json::fromJSON;
  T out{};
  try {
    fromJSON(v, out);
  } catch (const DecodeError&) {
    return std::nullopt;
  }
  return out;
}

template <class T>
void decodeOnly(const Value& v) {
  (void)tryDecode<T>(v);
  (void)tryDecode<std::vector<T>>(v);
}

// Decoded, written and decoded again, a record writes the same JSON.
template <class T>
void decodeRoundTrip(const Value& v) {
  using dz::api::toJSON;
  auto rec = tryDecode<T>(v);
  if (!rec) return;
  // An empty identifier or amount (from null) is left out of the JSON of
  // the records that hold one; on its own it has no JSON form.
  if constexpr (requires { rec->empty(); })
    if (rec->empty()) return;
  const std::string once = dz::json::write(toJSON(*rec));
  auto again = tryDecode<T>(dz::json::parse(once));
  if (!again || dz::json::write(toJSON(*again)) != once) {
    fprintf(stderr, "record does not read back from its own JSON: %s\n", once.c_str());
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Value v;
  try {
    v = dz::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const dz::json::SyntaxError&) {
    return 0;
  }
  (void)dz::json::looseInteger(v);
  const Value& doc = v;
  for (const Value* item : {&doc, doc.find("data")}) {
    if (!item) continue;
    decodeOnly<std::string>(*item);
    decodeOnly<bool>(*item);
    decodeOnly<int>(*item);
    decodeOnly<long long>(*item);
    decodeOnly<double>(*item);
    decodeOnly<dz::json::Number>(*item);
    decodeOnly<std::optional<int>>(*item);

    using namespace dz::api;
    decodeOnly<Company>(*item);
    decodeOnly<MemberInfo>(*item);
    decodeOnly<APIToken>(*item);
    decodeOnly<CLILoginToken>(*item);
    decodeOnly<VMSSH>(*item);
    decodeOnly<App>(*item);
    decodeOnly<AppActiveTech>(*item);
    decodeOnly<Stack>(*item);
    decodeOnly<VMProfile>(*item);
    decodeOnly<StackActionResponse>(*item);
    decodeOnly<StackMaintenance>(*item);
    decodeOnly<DomainCheck>(*item);
    decodeOnly<DomainAssignment>(*item);
    decodeOnly<Page>(*item);
    decodeOnly<PageFileList>(*item);

    decodeRoundTrip<DomainOperationID>(*item);
    decodeRoundTrip<Decimal>(*item);
    decodeRoundTrip<DomainResource>(*item);
    decodeRoundTrip<RegisteredDomain>(*item);
    decodeRoundTrip<DomainAvailability>(*item);
    decodeRoundTrip<DomainOperation>(*item);
    decodeRoundTrip<DomainOperationPage>(*item);
    decodeRoundTrip<DomainContact>(*item);
  }
  return 0;
}
