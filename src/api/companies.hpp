#pragma once
// Company endpoints. Errors are the client's own, passed on unchanged.
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"

namespace dz::api {

// Tolerant of the shapes the platform has used: the identifier comes from
// "id" or else "company_id", as a number or a numeric string.
std::vector<Company> ListCompanies(const Client& client);

}  // namespace dz::api
