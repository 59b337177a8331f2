/*
 * Binds the stack-selecting flags to a StackRef and later turns their values, with the project's
 * target, into a concrete stack and company.
 */
#include "commands/stacks/stack_ref.hpp"

#include "commands/common/binding.hpp"
#include "commands/stacks/common.hpp"

namespace dz::commands::stacks {

// The flags write straight into this object's members, so it must outlive the command's parsing.
void StackRef::bind(cli::Command& cmd, const Help& help) {
  const auto check = help.checkedByCommand ? cli::Command::IdCheck::ByCommand : cli::Command::IdCheck::Positive;
  cmd.idFlag("stack-id", "", &stackID, help.stack, check);
  if (!help.company.empty()) cmd.idFlag("company-id", "", &companyID, help.company, check);
  cmd.stringFlag("target", "", &target, help.target);
}

StackRef::Resolved StackRef::resolve(const Context& ctx) const {
  Resolved r;
  r.target = loadTarget(ctx, target);
  ensureStateService(*r.target, "stack");
  r.stackID = stackID != 0 ? stackID : r.target->StackID;
  if (r.stackID == 0) throw Error(std::string(kNoStackFound));
  r.companyID = companyID;
  // A company from the target fits its own stack alone: with --stack-id 9 and a target for stack
  // 4, companyID stays 0.
  if (r.companyID == 0 && r.stackID == r.target->StackID) r.companyID = r.target->CompanyID;
  return r;
}

}  // namespace dz::commands::stacks
