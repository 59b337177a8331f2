#include "api/companies.hpp"

namespace dz::api {

namespace {

// Company entries have come with the identifier under "id" or
// "company_id", as a number or as a numeric string; every entry counts,
// even one whose identifier stays 0.
struct LooseCompanies {
  std::vector<Company> items;
};

std::string textOrEmpty(const json::Value* v) { return v && v->isString() ? v->asString() : std::string(); }

void fromJSON(const json::Value& v, LooseCompanies& out) {
  out.items.clear();
  if (v.isNull()) return;
  if (!v.isArray()) throw json::DecodeError("", "", std::string("expected an array, got ") + json::typeName(v.type()));
  const auto& entries = v.asArray();
  for (size_t i = 0; i < entries.size(); ++i) {
    const json::Value& e = entries[i];
    if (!e.isNull() && !e.isObject())
      throw json::DecodeError("", "[" + std::to_string(i) + "]",
                              std::string("expected an object, got ") + json::typeName(e.type()));
    Company c;
    if (const auto* id = e.find("id")) c.ID = json::looseInteger(*id);
    if (c.ID == 0)
      if (const auto* id = e.find("company_id")) c.ID = json::looseInteger(*id);
    c.Name = textOrEmpty(e.find("name"));
    c.Email = textOrEmpty(e.find("email"));
    out.items.push_back(std::move(c));
  }
}

}  // namespace

std::vector<Company> ListCompanies(const Client& client) {
  LooseCompanies out;
  client.getJSON("/api-n/companies", &out);
  return std::move(out.items);
}

}  // namespace dz::api
