/*
 * Moves a stack to another profile, named on the command line or picked from a list. Input is
 * checked before the stack is resolved and looked up, and the record found then supplies the
 * current profile to compare with. A different choice goes to the platform first and to the saved
 * target second, so a refused update leaves .talvostate as it was.
 */
#include "commands/stacks/scale.hpp"

#include <fmt/format.h>

#include <charconv>

#include "api/stacks.hpp"
#include "cli/int_arg.hpp"
#include "commands/common/binding.hpp"
#include "commands/stacks/common.hpp"
#include "commands/stacks/stack_ref.hpp"
#include "term/prompt.hpp"

namespace dz::commands::stacks {

namespace {

struct ScaleOptions {
  long long profileID = 0;
  bool profileIDGiven = false;  // --profile-id on the command line, even 0
  StackRef ref;
  bool noInput = false;
};

constexpr const char* kPositiveProfile = "profile ID must be a positive integer";

// `items` and `ids` run in parallel, with the current profile in slot 0. For a stack on profile 2
// and a list of 1, 2, 3, `ids` becomes {2, 1, 3}, so picking the second entry returns 1.
int64_t pickProfile(const Context& ctx, const api::Client& client, int64_t companyID, const api::Stack& stack) {
  auto profiles = api::ListStackProfiles(client, companyID);
  // This plain label stays when the platform's list lacks the current profile, so keeping it can
  // still be chosen.
  std::vector<std::string> items{fmt::format("Keep current profile (id={})", stack.ProfileID)};
  std::vector<int64_t> ids{stack.ProfileID};
  for (const auto& p : profiles) {
    if (p.ID == stack.ProfileID) {
      items.front() = stackProfileLabel(p) + " — current";
      continue;
    }
    items.push_back(stackProfileLabel(p));
    ids.push_back(p.ID);
  }
  *ctx.err << kProfileNote << "\n";
  return ids[term::SelectItem(ctx, "Select a stack profile:", items, "--profile-id")];
}

void runScale(const Context& ctx, const ScaleOptions& o, const std::vector<std::string>& args) {
  const bool flagGiven = o.profileIDGiven;
  long long profile = o.profileID;
  if (!args.empty()) {
    if (flagGiven) throw Error("use either a profile-id argument or --profile-id");
    profile = cli::parseIntArg(args[0], 1, kPositiveProfile);
  }
  // From here on 0 means that no profile was named and the list is to be shown; an explicit
  // --profile-id 0 must therefore fail now.
  if (profile < 0 || (flagGiven && profile == 0)) throw Error(kPositiveProfile);
  if (o.ref.stackID < 0 || o.ref.companyID < 0) throw Error("stack and company IDs must be positive integers");
  if (o.noInput && profile == 0) throw Error("supply a profile-id argument or --profile-id with --no-input");

  auto ref = o.ref.resolve(ctx);
  const auto& target = ref.target;
  const int64_t stackID = ref.stackID;
  int64_t companyID = ref.companyID;

  auto cc = loadConfigAndClient(ctx);
  auto found = findStackByID(ctx, cc.client, companyID, stackID);
  // The resolved company may be 0, so the later calls use the one the stack was found in.
  companyID = found.companyID;
  const api::Stack& stack = found.stack;

  *ctx.out << fmt::format("Stack {} (id={}), current profile ID: {}\n", stack.Name, stack.ID, stack.ProfileID);
  ctx.out->flush();
  if (profile == 0) profile = pickProfile(ctx, cc.client, companyID, stack);

  if (profile == stack.ProfileID) {
    *ctx.out << "Current profile selected; stack unchanged.\n";
  } else {
    api::UpdateStackProfile(cc.client, companyID, stackID, profile);
    *ctx.out << fmt::format("Stack profile changed to {}.\n", profile);
  }

  // --stack-id may name a stack other than the target's, whose saved profile must then stay. A
  // stale copy is mended even without an update: platform 4, saved 3, choice 4 sends nothing but
  // saves 4.
  if (target->CompanyID == companyID && target->StackID == stackID && target->ProfileID != profile) {
    target->ProfileID = profile;
    try {
      target->Save();
    } catch (...) {
      // The platform has already accepted the profile here, so the error says which one is in
      // force.
      rethrowWithContext(fmt::format("stack uses profile {}, but saving .talvostate failed", profile));
    }
  }
}

}  // namespace

std::unique_ptr<cli::Command> NewScaleCmd() {
  auto cmd = std::make_unique<cli::Command>("scale [profile-id]", "Change the stack profile (VM size)");
  cmd->longHelp =
      "Select a new profile for the stack in the selected .talvostate target.\n"
      "Supply a profile ID as an argument or with --profile-id to skip the picker.\n"
      "Selecting the current profile leaves the stack unchanged.";
  cmd->args = cli::ArgsRule::atMost(1);
  auto o = std::make_shared<ScaleOptions>();
  cmd->idFlag("profile-id", "", &o->profileID, "New stack profile ID (skips interactive selection)",
              cli::Command::IdCheck::ByCommand);
  cmd->boolFlag("no-input", "", &o->noInput, "Require an explicit profile ID instead of prompting");
  o->ref.bind(*cmd,
              {.company = "Company ID (otherwise resolved from state or visible companies)", .checkedByCommand = true});
  cmd->run = [o](cli::Invocation& inv) {
    o->profileIDGiven = inv.cmd.flagChanged("profile-id");
    runScale(inv.ctx, *o, inv.args);
  };
  return cmd;
}

}  // namespace dz::commands::stacks
