// The stack choice of `stacks init`: an existing stack of the company, or a
// new one with a checked name and a chosen size profile.
#include <fmt/format.h>

#include <filesystem>

#include "api/stacks.hpp"
#include "base/strings.hpp"
#include "commands/common/plan_prompts.hpp"
#include "commands/stacks/ask.hpp"
#include "commands/stacks/common.hpp"
#include "commands/stacks/init.hpp"
#include "commands/stacks/stack_names.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/visible.hpp"
#include "tracker/tracker.hpp"

namespace dz::commands::stacks {

namespace {

// Works on the path text alone. For "/work/shop/" the last name is empty, so the parent
// "/work/shop" is used and gives "shop". For "/" both attempts are empty and so is the result.
std::string directoryBaseName(const Context& ctx) {
  std::filesystem::path cwd = ctx.cwd.lexically_normal();
  std::string base = cwd.filename().string();
  if (base.empty()) base = cwd.parent_path().filename().string();  // "dir/" normalises to an empty last name
  return base;
}

int64_t chooseProfile(const Context& ctx, const api::Client& client, int64_t companyID, bool noInput) {
  std::vector<api::VMProfile> profiles =
      withContext("list profiles", [&] { return api::ListStackProfiles(client, companyID); });
  if (profiles.empty()) throw Error("no stack profiles available for this company");
  if (noInput)
    throw Error(
        fmt::format("profile required — use --profile-id to specify one (available: {})", profileIDList(profiles)));
  *ctx.err << kProfileNote << "\n";
  std::vector<std::string> items;
  for (const auto& p : profiles) items.push_back(term::shownText(stackProfileLabel(p)));
  const api::VMProfile& chosen = profiles[askSelect(ctx, "Select a stack profile:", items)];
  if (chosen.ID == 0)
    throw Error(fmt::format("profile {} has no numeric id; use --profile-id <int>", quote(chosen.Name)));
  return chosen.ID;
}

// Settles name and profile before the request, so a bad name or missing profile stops the command
// with nothing created.
ChosenStack createStack(const Context& ctx, const config::Config& cfg, const api::Client& client, int64_t companyID,
                        const std::string& flagName, int64_t profileID, bool noInput, const std::string& targetName) {
  std::string name;
  // Only a name given by the user goes through the explicit check here; without one the name is
  // derived from the directory and the target.
  if (!flagName.empty()) {
    validateExplicitStackName(flagName);
    name = flagName;
  } else {
    name = defaultStackNameForTarget(directoryBaseName(ctx), targetName);
  }
  // A given profile ID is sent as it is, without being compared with the company's list.
  if (profileID == 0) profileID = chooseProfile(ctx, client, companyID, noInput);

  *ctx.out << fmt::format("    Creating stack {} (profile_id={})...\n", quote(name), profileID);
  ctx.out->flush();
  api::Stack created;
  try {
    created = api::CreateStack(client, companyID, name, profileID);
  } catch (...) {
    auto ep = std::current_exception();
    // A rejection caused by the name is turned into an error about that name; every other failure
    // keeps its cause under "create stack".
    if (auto nameErr = stackNameAPIValidationError(name, ep)) throw *nameErr;
    throwWrapped("create stack", ep);
  }
  *ctx.out << fmt::format("    {} Created stack id={} name={}\n", term::okLabel(), created.ID, quote(created.Name));
  ctx.out->flush();
  tracker::TrackStackCreated(ctx, cfg, client, companyID);
  // ID and name come from the platform's reply, so the state records the name the stack really
  // has, even if it differs from the one sent.
  return {created.ID, created.Name, profileID};
}

}  // namespace

std::string profileIDList(const std::vector<api::VMProfile>& profiles) {
  std::vector<std::string> parts;
  for (const auto& p : profiles) parts.push_back(fmt::format("{} ({})", p.ID, term::shownText(p.Name)));
  return join(parts, ", ");
}

ChosenStack chooseOrCreateStack(const Context& ctx, const config::Config& cfg, const api::Client& client,
                                int64_t companyID, const std::string& name, int64_t profileID, bool noInput,
                                const std::string& targetName) {
  std::vector<api::Stack> stacks = withContext("list stacks", [&] { return api::ListStacks(client, companyID); });
  if (stacks.empty()) {
    *ctx.out << "    " << term::okLabel() << " No existing stacks found, creating a new one\n";
    return createStack(ctx, cfg, client, companyID, name, profileID, noInput, targetName);
  }
  if (noInput) {
    if (name.empty()) throw Error("existing stacks found — use --stack-id to pick one or --name to create a new one");
    return createStack(ctx, cfg, client, companyID, name, profileID, noInput, targetName);
  }
  size_t choice = askSelect(ctx, "Stack setup:", {"Create a new stack", "Use an existing stack"});
  if (choice == 0) return createStack(ctx, cfg, client, companyID, name, profileID, noInput, targetName);

  std::vector<std::string> items;
  for (const auto& s : stacks)
    items.push_back(fmt::format("{} (id={}, domains={})", term::shownText(s.Name), s.ID,
                                s.Domains.empty() ? "-" : term::shownText(join(s.Domains, ", "))));
  const api::Stack& chosen = stacks[askSelect(ctx, "Select a stack:", items)];
  *ctx.out << fmt::format("    {} Selected stack id={} name={}\n", term::okLabel(), chosen.ID, quote(chosen.Name));
  return {chosen.ID, chosen.Name, 0};
}

}  // namespace dz::commands::stacks
