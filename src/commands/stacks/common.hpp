#pragma once
// Pieces shared by the stack administration commands
// and by other stack commands: the profile texts, the look-up of a stack
// by identifier, and the common refusal texts.
#include <cstdint>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "base/context.hpp"

namespace dz::commands::stacks {

// The note printed by `stacks profiles` and before the profile picker.
inline constexpr std::string_view kProfileNote =
    "Normal profiles stay running and ready for requests. Sleepy profiles stop when there are no HTTP requests "
    "and wake on the next request; the first request takes longer.";

inline constexpr std::string_view kNoStackFound = "no stack found in .talvostate — pass --stack-id to specify one";

// "%s [%s] (id=%d, %g vCPU, %d MB RAM, %d GB included storage)": one
// profile for pickers.
std::string stackProfileLabel(bool sleepy, int64_t id, const std::string& name, int64_t memoryMB, int64_t storageGB,
                              double vcpu);
std::string stackProfileLabel(const api::VMProfile& p);

// A number in shortest decimal form ("2", "0.5", "1.25").
std::string shortestNumber(double v);

struct FoundStack {
  int64_t companyID = 0;
  api::Stack stack;
};

// With a company: that company's stack ("stack %d not found in company %d:
// %w"). Without: each visible company in turn; the first that has it wins.
FoundStack findStackByID(const Context& ctx, const api::Client& client, int64_t companyID, int64_t stackID);

}  // namespace dz::commands::stacks
