/*
 * Formats VM profiles as one-line labels and finds a stack by ID, either in one given company or
 * by trying each listed company in order.
 */
#include "commands/stacks/common.hpp"

#include <fmt/format.h>

#include "api/api_error.hpp"
#include "api/stacks.hpp"
#include "commands/common/companies.hpp"

namespace dz::commands::stacks {

std::string shortestNumber(double v) { return fmt::format("{}", v); }

std::string stackProfileLabel(bool sleepy, int64_t id, const std::string& name, int64_t memoryMB, int64_t storageGB,
                              double vcpu) {
  return fmt::format("{} [{}] (id={}, {} vCPU, {} MB RAM, {} GB included storage)", name, sleepy ? "Sleepy" : "Normal",
                     id, shortestNumber(vcpu), memoryMB, storageGB);
}

std::string stackProfileLabel(const api::VMProfile& p) {
  return stackProfileLabel(p.Sleepy, p.ID, p.Name, p.Resources.MemoryMB, p.StorageIncludedGB, p.Resources.VCPU);
}

FoundStack findStackByID(const Context& ctx, const api::Client& client, int64_t companyID, int64_t stackID) {
  if (companyID != 0) {
    try {
      return {companyID, api::GetStack(client, companyID, stackID)};
    } catch (...) {
      rethrowWithContext(fmt::format("stack {} not found in company {}", stackID, companyID));
    }
  }
  auto companies = listCompaniesWithIDs(ctx, client);
  std::exception_ptr remembered;
  // A failed look-up doesn't stop the scan. With companies 1, 2 and 3, a server error in 1 and a
  // not-found in 2 still return the stack from 3; if 3 lacks it too, the error from 1 is reported,
  // because "not found" would be unproven.
  for (const auto& c : companies) {
    try {
      return {c.ID, api::GetStack(client, c.ID, stackID)};
    } catch (...) {
      auto ep = std::current_exception();
      if (!remembered && !api::isNotFoundAPIError(ep)) {
        // Thrown and caught at once to get the wrapped error as an exception_ptr that can be kept
        // for later.
        try {
          throwWrapped(fmt::format("lookup stack {} in company {}", stackID, c.ID), ep);
        } catch (...) {
          remembered = std::current_exception();
        }
      }
    }
  }
  if (remembered) std::rethrow_exception(remembered);
  throw Error(fmt::format("stack {} not found in any company accessible with this token", stackID));
}

}  // namespace dz::commands::stacks
