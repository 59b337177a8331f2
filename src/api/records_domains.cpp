/*
 * Converts the domain endpoints' records from JSON and back, so that what was received can be
 * printed again with the same keys. Two small types carry the exactness: DomainOperationID turns
 * strings and numbers into text, and Decimal keeps an amount's digits without passing through a
 * floating-point value. The opt helpers write an unset optional as null, which keeps it apart from
 * an empty string, zero or an empty list. Each record spells its keys twice, once in fromJSON and
 * once in toJSON, so the two must be changed together. The registration request is only ever
 * written.
 */
#include "api/records_domains.hpp"

#include "base/json_decode.hpp"

namespace dz::api {

using json::Fields;

namespace {

// Only an unset value becomes null; a set but empty string is written as "".
json::Value opt(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }
// int64_t is `long` on some platforms and `long long` on others; the cast gives json::Value the
// same type on all of them.
json::Value opt(const std::optional<int64_t>& v) { return v ? json::Value(static_cast<long long>(*v)) : json::Value(); }
// Looks only at whether the option is set: a Decimal that is set must hold number text, or toJSON
// throws.
json::Value opt(const std::optional<Decimal>& v) { return v ? toJSON(*v) : json::Value(); }
json::Value opt(const std::optional<DomainOperationID>& v) { return v ? toJSON(*v) : json::Value(); }

// Keeps the difference between no list and an empty one: unset gives null, an empty vector gives
// []. The elements are raw JSON values and are copied as they are.
json::Value opt(const std::optional<std::vector<json::Value>>& v) {
  if (!v) return nullptr;
  return json::Array(v->begin(), v->end());
}

json::Value opt(const std::optional<std::vector<std::string>>& v) {
  if (!v) return nullptr;
  return json::Value::strings(*v);
}

json::Value num(int64_t v) { return json::Value(static_cast<long long>(v)); }

}  // namespace

// Reduces both forms of an ID to text, so 4711 and "4711" compare equal afterwards. A boolean,
// array or object throws before `out` is touched.
void fromJSON(const json::Value& v, DomainOperationID& out) {
  switch (v.type()) {
    case json::Type::Null:
      // Clears the text so that a reused object does not keep its earlier ID.
      out.text.clear();
      return;
    case json::Type::String:
      out.text = v.asString();
      return;
    case json::Type::Number:
      // Takes the number's own text instead of converting it, so a long ID loses no digits.
      out.text = v.asNumber().text();
      return;
    default:
      throw json::DecodeError("", "", std::string("expected a string or a number, got ") + json::typeName(v.type()));
  }
}

void fromJSON(const json::Value& v, Decimal& out) {
  // Null leaves `out` as it was, unlike the ID decoder above, which clears it. A fresh Decimal
  // therefore stays empty, but a reused one keeps its old amount.
  if (v.isNull()) return;
  if (v.isString()) {
    try {
      // Building a Number checks the string: "350.00" is accepted and keeps both zeros, while
      // "abc" is rejected.
      out.text = json::Number(v.asString()).text();
    } catch (const Error&) {
      // Replaces the number parser's error with a DecodeError that quotes the offending text, so
      // callers see the same error type as for other decoding failures.
      throw json::DecodeError("", "", "invalid number literal " + json::quote(v.asString()));
    }
    return;
  }
  // Whatever is neither null nor a string is left to the general number decoder. Only the text is
  // taken over, so 350.00 does not shrink to 350.
  json::Number n;
  json::fromJSON(v, n);
  out.text = n.text();
}

// Zone and RegisteredDomain are raw JSON values, so their inner structure is not checked here.
void fromJSON(const json::Value& v, DomainResource& o) {
  Fields(v, "DomainResource")("domain", o.Domain)("zone_id", o.ZoneID)("domain_id", o.DomainID)("has_zone", o.HasZone)(
      "is_registered", o.IsRegistered)("status", o.Status)("registration_error", o.RegistrationError)(
      "days_until_expiration", o.DaysUntilExpiration)("ns_check_applicable", o.NSCheckApplicable)(
      "expires_at", o.ExpiresAt)("zone", o.Zone)("registered_domain", o.RegisteredDomain);
}

void fromJSON(const json::Value& v, RegisteredDomain& o) {
  Fields(v, "RegisteredDomain")("id", o.ID)("domain_name", o.DomainName)("owner", o.Owner)("status", o.Status)(
      "expires_at", o.ExpiresAt)("domain_address_id", o.DomainAddressID)("dnssec_enabled", o.DNSSECEnabled)(
      "dnssec_status", o.DNSSECStatus)("dnssec_keys", o.DNSSECKeys)("name_servers", o.NameServers);
}

void fromJSON(const json::Value& v, DomainAvailability& o) {
  Fields(v, "DomainAvailability")("domain", o.Domain)("status", o.Status)("status_label", o.StatusLabel)(
      "status_class", o.StatusClass)("available", o.Available)("price", o.Price)("renew_price", o.RenewPrice)(
      "currency", o.Currency)("provider_price", o.ProviderPrice)("provider_currency", o.ProviderCurrency);
}

// Amounts such as quoted_credits go through the Decimal decoder, but quoted_amount and paid_amount
// are plain strings that may include the currency.
void fromJSON(const json::Value& v, DomainOperation& o) {
  Fields(v, "DomainOperation")("id", o.ID)("status", o.Status)("domain_name", o.DomainName)("owner", o.Owner)(
      "operation_type", o.OperationType)("payment_state", o.PaymentState)("error_code", o.ErrorCode)(
      "failure_reason", o.FailureReason)("retry_allowed", o.RetryAllowed)("correction_required", o.CorrectionRequired)(
      "domain_address_id", o.DomainAddressID)("period", o.Period)("provider_price", o.ProviderPrice)(
      "provider_currency", o.ProviderCurrency)("quote_expires_at", o.QuoteExpiresAt)("quoted_credits", o.QuotedCredits)(
      "quoted_amount", o.QuotedAmount)("quoted_currency", o.QuotedCurrency)("paid_credits", o.PaidCredits)(
      "paid_amount", o.PaidAmount)("refund_credits", o.RefundCredits)("refund_transaction_id", o.RefundTransactionID)(
      "admin_wallet_transaction_id", o.AdminWalletTransactionID)("transaction_id", o.TransactionID)(
      "provider_transfer_reference", o.ProviderTransferReference)("provider_status", o.ProviderStatus)(
      "provider_detail", o.ProviderDetail)("result", o.Result)("zone_id", o.ZoneID)("zone_created", o.ZoneCreated)(
      "dnssec_enabled", o.DNSSECEnabled)("dnssec_ready", o.DNSSECReady)(
      "dnssec_provider_synced", o.DNSSECProviderSynced)("dnssec_warning", o.DNSSECWarning)("dnssec_keys", o.DNSSECKeys);
}

void fromJSON(const json::Value& v, DomainOperationPage& o) {
  Fields(v, "DomainOperationPage")("items", o.Items)("total", o.Total)("limit", o.Limit)("offset", o.Offset);
}

void fromJSON(const json::Value& v, DomainContact& o) {
  Fields(v, "DomainContact")("id", o.ID)("owner_id", o.OwnerID)("first_name", o.FirstName)("last_name", o.LastName)(
      "company_name", o.CompanyName)("phone_number", o.PhoneNumber)("phone_number_validated", o.PhoneNumberValidated)(
      "email", o.Email)("email_validated", o.EmailValidated)("country", o.Country)("street", o.Street)(
      "house_number", o.HouseNumber)("city", o.City)("zip", o.ZIP)("openprovider_contact_id", o.OpenproviderContactID)(
      "provider_verification_status", o.ProviderVerificationStatus)("created", o.Created);
}

// Writes a string even when the ID arrived as a number: 4711 comes in and "4711" goes out.
json::Value toJSON(const DomainOperationID& id) { return json::Value(id.text); }

// The text must be a valid JSON number. An empty Decimal is not, so callers have to test for it
// first.
json::Value toJSON(const Decimal& d) { return json::Value(json::Number(d.text)); }

json::Object toJSON(const DomainResource& r) {
  return json::Object{
      {"domain", r.Domain},
      {"zone_id", opt(r.ZoneID)},
      {"domain_id", opt(r.DomainID)},
      {"has_zone", r.HasZone},
      {"is_registered", r.IsRegistered},
      {"status", opt(r.Status)},
      {"registration_error", r.RegistrationError},
      {"days_until_expiration", opt(r.DaysUntilExpiration)},
      {"ns_check_applicable", r.NSCheckApplicable},
      {"expires_at", opt(r.ExpiresAt)},
      {"zone", r.Zone},
      {"registered_domain", r.RegisteredDomain},
  };
}

// ID is always present and goes out as "" when it is empty, whereas the optional fields turn into
// null.
json::Object toJSON(const RegisteredDomain& r) {
  return json::Object{
      {"id", toJSON(r.ID)},
      {"domain_name", r.DomainName},
      {"owner", r.Owner},
      {"status", opt(r.Status)},
      {"expires_at", opt(r.ExpiresAt)},
      {"domain_address_id", opt(r.DomainAddressID)},
      {"dnssec_enabled", r.DNSSECEnabled},
      {"dnssec_status", opt(r.DNSSECStatus)},
      {"dnssec_keys", opt(r.DNSSECKeys)},
      {"name_servers", opt(r.NameServers)},
  };
}

json::Object toJSON(const DomainAvailability& r) {
  return json::Object{
      {"domain", r.Domain},
      {"status", r.Status},
      {"status_label", r.StatusLabel},
      {"status_class", r.StatusClass},
      {"available", r.Available},
      {"price", opt(r.Price)},
      {"renew_price", opt(r.RenewPrice)},
      {"currency", opt(r.Currency)},
      {"provider_price", opt(r.ProviderPrice)},
      {"provider_currency", opt(r.ProviderCurrency)},
  };
}

json::Object toJSON(const DomainOperation& r) {
  // The list stops at paid_amount because the next key, refund_credits, may be left out. The
  // remaining keys are set one by one after it to keep the declared order.
  json::Object o{
      {"id", toJSON(r.ID)},
      {"status", r.Status},
      {"domain_name", r.DomainName},
      {"owner", r.Owner},
      {"operation_type", opt(r.OperationType)},
      {"payment_state", r.PaymentState},
      {"error_code", r.ErrorCode},
      {"failure_reason", opt(r.FailureReason)},
      {"retry_allowed", r.RetryAllowed},
      {"correction_required", r.CorrectionRequired},
      {"domain_address_id", opt(r.DomainAddressID)},
      {"period", opt(r.Period)},
      {"provider_price", opt(r.ProviderPrice)},
      {"provider_currency", opt(r.ProviderCurrency)},
      {"quote_expires_at", opt(r.QuoteExpiresAt)},
      {"quoted_credits", opt(r.QuotedCredits)},
      {"quoted_amount", opt(r.QuotedAmount)},
      {"quoted_currency", opt(r.QuotedCurrency)},
      {"paid_credits", opt(r.PaidCredits)},
      {"paid_amount", opt(r.PaidAmount)},
  };
  // RefundCredits is a plain Decimal, not an optional, so empty text is its only sign of absence.
  // The key is then dropped instead of written as null; an amount of 0 has the text "0" and is
  // written.
  if (!r.RefundCredits.empty()) o.set("refund_credits", toJSON(r.RefundCredits));
  o.set("refund_transaction_id", r.RefundTransactionID);
  o.set("admin_wallet_transaction_id", r.AdminWalletTransactionID);
  o.set("transaction_id", opt(r.TransactionID));
  o.set("provider_transfer_reference", opt(r.ProviderTransferReference));
  o.set("provider_status", opt(r.ProviderStatus));
  o.set("provider_detail", r.ProviderDetail);
  o.set("result", r.Result);
  o.set("zone_id", opt(r.ZoneID));
  o.set("zone_created", r.ZoneCreated);
  o.set("dnssec_enabled", r.DNSSECEnabled);
  o.set("dnssec_ready", r.DNSSECReady);
  o.set("dnssec_provider_synced", r.DNSSECProviderSynced);
  o.set("dnssec_warning", opt(r.DNSSECWarning));
  o.set("dnssec_keys", opt(r.DNSSECKeys));
  return o;
}

json::Object toJSON(const DomainOperationPage& r) {
  json::Array items;
  // Uses the DomainOperation overload for each entry, in the order received; a page without
  // entries gives an empty array, not null.
  for (const auto& op : r.Items) items.push_back(toJSON(op));
  return json::Object{
      {"items", std::move(items)}, {"total", num(r.Total)}, {"limit", num(r.Limit)}, {"offset", num(r.Offset)}};
}

json::Object toJSON(const DomainContact& r) {
  return json::Object{
      {"id", num(r.ID)},
      {"owner_id", num(r.OwnerID)},
      {"first_name", r.FirstName},
      {"last_name", r.LastName},
      {"company_name", r.CompanyName},
      {"phone_number", r.PhoneNumber},
      {"phone_number_validated", r.PhoneNumberValidated},
      {"email", r.Email},
      {"email_validated", r.EmailValidated},
      {"country", r.Country},
      {"street", r.Street},
      {"house_number", r.HouseNumber},
      {"city", r.City},
      {"zip", r.ZIP},
      {"openprovider_contact_id", r.OpenproviderContactID},
      {"provider_verification_status", r.ProviderVerificationStatus},
      {"created", opt(r.Created)},
  };
}

json::Object toJSON(const DomainRegistrationRequest& r) {
  // These three keys are always written, even when a number is 0; the caller has to fill them in.
  json::Object o{{"domain", r.Domain}, {"period", num(r.Period)}, {"domain_address_id", num(r.DomainAddressID)}};
  // With neither a quote ID nor confirmed credits, the body ends after the three keys above, which
  // is the shape of a quote request.
  if (!r.QuoteID.empty()) o.set("quote_id", r.QuoteID);
  // Tests presence, not the amount, so a confirmed "0" is still sent.
  if (r.ConfirmedCredits) o.set("confirmed_credits", toJSON(*r.ConfirmedCredits));
  return o;
}

}  // namespace dz::api
