#pragma once
// Records of the domain endpoints: inventory, registered domains,
// availability, operations (quotes included) and registrant contacts.
//
// Money and credit amounts are Decimals: the exact text the platform sent,
// written back as the same JSON number. Raw fields are kept as the JSON
// value that came and passed on untouched.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace dz::api {

// Identifier of an operation or a registered domain. The platform sends it
// as a string or as a number; either way it is kept as text (4711 becomes
// "4711") and always written as a JSON string. Null gives "".
struct DomainOperationID {
  std::string text;

  bool empty() const noexcept { return text.empty(); }
  friend bool operator==(const DomainOperationID&, const DomainOperationID&) = default;
};

// A decimal amount as its exact text ("350.00"); empty when absent.
struct Decimal {
  std::string text;

  bool empty() const noexcept { return text.empty(); }
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

struct DomainResource {
  std::string Domain;
  std::optional<int64_t> ZoneID;
  std::optional<DomainOperationID> DomainID;  // usable with GetRegisteredDomain
  bool HasZone = false;
  bool IsRegistered = false;
  std::optional<std::string> Status;
  bool RegistrationError = false;
  std::optional<int64_t> DaysUntilExpiration;
  bool NSCheckApplicable = false;
  std::optional<std::string> ExpiresAt;
  json::Value Zone;
  json::Value RegisteredDomain;
};

struct RegisteredDomain {
  DomainOperationID ID;
  std::string DomainName;
  std::string Owner;
  std::optional<std::string> Status;
  std::optional<std::string> ExpiresAt;
  std::optional<int64_t> DomainAddressID;  // registrant contact
  bool DNSSECEnabled = false;
  std::optional<std::string> DNSSECStatus;
  std::optional<std::vector<json::Value>> DNSSECKeys;
  std::optional<std::vector<std::string>> NameServers;
};

struct DomainAvailability {
  std::string Domain;  // as the platform normalised it
  std::string Status;
  std::string StatusLabel;
  std::string StatusClass;
  bool Available = false;
  std::optional<Decimal> Price;  // indicative, company currency
  std::optional<Decimal> RenewPrice;
  std::optional<std::string> Currency;
  std::optional<Decimal> ProviderPrice;  // the registrar's own price
  std::optional<std::string> ProviderCurrency;
};

// A registration, transfer or renewal; a quote is one in status "quoted".
struct DomainOperation {
  DomainOperationID ID;
  std::string Status;
  std::string DomainName;
  std::string Owner;
  std::optional<std::string> OperationType;
  std::string PaymentState;
  std::string ErrorCode;
  std::optional<std::string> FailureReason;
  bool RetryAllowed = false;
  bool CorrectionRequired = false;
  std::optional<int64_t> DomainAddressID;
  std::optional<int64_t> Period;
  std::optional<Decimal> ProviderPrice;
  std::optional<std::string> ProviderCurrency;
  std::optional<std::string> QuoteExpiresAt;
  std::optional<Decimal> QuotedCredits;
  std::optional<std::string> QuotedAmount;  // "350.00 CZK"
  std::optional<std::string> QuotedCurrency;
  std::optional<Decimal> PaidCredits;
  std::optional<std::string> PaidAmount;
  Decimal RefundCredits;  // left out of JSON when empty
  std::string RefundTransactionID;
  std::string AdminWalletTransactionID;
  std::optional<int64_t> TransactionID;
  std::optional<std::string> ProviderTransferReference;
  std::optional<std::string> ProviderStatus;
  json::Value ProviderDetail;
  json::Value Result;
  std::optional<int64_t> ZoneID;
  bool ZoneCreated = false;
  bool DNSSECEnabled = false;
  bool DNSSECReady = false;
  bool DNSSECProviderSynced = false;
  std::optional<std::string> DNSSECWarning;
  std::optional<std::vector<json::Value>> DNSSECKeys;
};

struct DomainOperationPage {
  std::vector<DomainOperation> Items;
  int64_t Total = 0;
  int64_t Limit = 0;
  int64_t Offset = 0;
};

// Filters of an operation listing; empty and zero values are not sent
// (offset always is).
struct DomainOperationListOptions {
  std::string Domain;
  std::string Type;
  std::string Status;
  int64_t Limit = 0;
  int64_t Offset = 0;
};

// Body of quote and registration requests.
struct DomainRegistrationRequest {
  std::string Domain;
  int64_t Period = 0;  // years
  int64_t DomainAddressID = 0;
  std::string QuoteID;                      // left out when empty
  std::optional<Decimal> ConfirmedCredits;  // left out when unset
};

// A registrant contact ("domain address").
struct DomainContact {
  int64_t ID = 0;
  int64_t OwnerID = 0;
  std::string FirstName;
  std::string LastName;
  std::string CompanyName;
  std::string PhoneNumber;
  bool PhoneNumberValidated = false;
  std::string Email;
  bool EmailValidated = false;
  std::string Country;
  std::string Street;
  std::string HouseNumber;
  std::string City;
  std::string ZIP;
  std::string OpenproviderContactID;  // handle at the registrar
  std::string ProviderVerificationStatus;
  std::optional<std::string> Created;
};

// Both e-mail and phone verified: usable for a registration.
inline bool contactVerified(const DomainContact& c) { return c.EmailValidated && c.PhoneNumberValidated; }

// A string is taken as it is; a number gives its exact text; null gives "".
// Anything else is a DecodeError.
void fromJSON(const json::Value& v, DomainOperationID& out);
// A JSON number, or a string holding one (some serialisers quote decimals).
void fromJSON(const json::Value& v, Decimal& out);
void fromJSON(const json::Value& v, DomainResource& out);
void fromJSON(const json::Value& v, RegisteredDomain& out);
void fromJSON(const json::Value& v, DomainAvailability& out);
void fromJSON(const json::Value& v, DomainOperation& out);
void fromJSON(const json::Value& v, DomainOperationPage& out);
void fromJSON(const json::Value& v, DomainContact& out);

// The records as JSON objects, keys in declared order; unset optionals are
// null. A Decimal whose text is not a JSON number throws.
json::Value toJSON(const DomainOperationID& id);
json::Value toJSON(const Decimal& d);
json::Object toJSON(const DomainResource& r);
json::Object toJSON(const RegisteredDomain& r);
json::Object toJSON(const DomainAvailability& r);
json::Object toJSON(const DomainOperation& r);
json::Object toJSON(const DomainOperationPage& r);
json::Object toJSON(const DomainContact& r);
// The registration body: every field, quote ID and confirmed credits only
// when set.
json::Object toJSON(const DomainRegistrationRequest& r);

}  // namespace dz::api
