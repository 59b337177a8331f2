#pragma once
// The stack a command acts on: --stack-id, --company-id and --target, and
// how they resolve against the project's .talvostate.
#include <cstdint>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "cli/command.hpp"
#include "state/state.hpp"

namespace dz::commands::stacks {

struct StackRef {
  long long stackID = 0;
  long long companyID = 0;
  std::string target;

  // Help texts differ between commands; the flags do not. An empty
  // companyHelp leaves --company-id out.
  struct Help {
    std::string stack = "Stack ID (defaults to .talvostate)";
    std::string company;
    std::string target = "Deployment target from .talvostate (defaults to active target)";
    // Commands that check the IDs themselves (with their own message).
    bool checkedByCommand = false;
  };
  void bind(cli::Command& cmd, const Help& help);

  struct Resolved {
    std::shared_ptr<state::State> target;
    int64_t stackID = 0;
    // From --company-id, else from .talvostate when it names the same
    // stack; 0 when neither says (the caller looks the stack up).
    int64_t companyID = 0;
  };
  // Loads the target (which must be a stack project or still unbound) and
  // takes the stack from --stack-id or the target: "no stack found in
  // .talvostate — pass --stack-id to specify one" when neither has one.
  Resolved resolve(const Context& ctx) const;
};

}  // namespace dz::commands::stacks
