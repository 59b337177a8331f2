// `stacks profiles`: the size profiles a company can choose from.
#include <fmt/format.h>

#include "api/stacks.hpp"
#include "base/json.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/stacks/common.hpp"
#include "commands/stacks/list.hpp"
#include "term/color.hpp"
#include "term/table.hpp"

namespace dz::commands::stacks {

namespace {

// A company of 0 means that --company-id was not given, and the company then has to be chosen.
struct ProfilesOptions {
  long long company = 0;
  bool asJSON = false;
};

// Hands the cell plain text and its colour function apart; the function pointer is copied into the
// closure, so nothing here has to outlive the call.
term::TableCell styled(std::string text, std::string (*style)(std::string_view)) {
  return term::TableCell(std::move(text), [style](std::string_view s) { return style(s); });
}

void runProfiles(const Context& ctx, const ProfilesOptions& o, const std::vector<std::string>&) {
  auto cc = loadConfigAndClient(ctx);
  // Profiles are asked for per company, so an ID is needed before the request. One given by flag
  // skips the choosing altogether.
  int64_t companyID = o.company != 0 ? o.company : chooseCompanyID(ctx, cc.client, 0, false, "--company-id");
  auto profiles = api::ListStackProfiles(cc.client, companyID);
  if (o.asJSON) {
    // The profiles as the platform sent them, vCPU in its own digits.
    json::Array list;
    for (const auto& p : profiles)
      list.push_back(
          json::Object{{"id", p.ID},
                       {"name", p.Name},
                       {"resources", json::Object{{"memory_mb", p.Resources.MemoryMB}, {"vcpu", p.Resources.VCPUText}}},
                       {"sleepy", p.Sleepy},
                       {"storage_included_gb", p.StorageIncludedGB}});
    *ctx.out << json::pretty(json::Value(std::move(list))) << "\n";
    // The table and the closing note are left out, so stdout holds just the JSON document.
    return;
  }
  std::vector<term::TableRow> rows;
  // The table formats the numeric vCPU value, while the JSON above passes on its text form. The
  // sleepy flag is shown as a mode word, and memory and storage get their units here.
  for (const auto& p : profiles)
    rows.push_back({styled(std::to_string(p.ID), term::cyan), styled(p.Name, term::bold),
                    p.Sleepy ? "Sleepy" : "Normal", styled(shortestNumber(p.Resources.VCPU), term::green),
                    styled(fmt::format("{} MB", p.Resources.MemoryMB), term::yellow),
                    styled(fmt::format("{} GB", p.StorageIncludedGB), term::blue)});
  term::renderTable(*ctx.out, term::boldHeader({"ID", "NAME", "MODE", "vCPU", "MEMORY", "INCLUDED STORAGE"}), rows);
  *ctx.out << kProfileNote << "\n";
}

}  // namespace

std::unique_ptr<cli::Command> NewProfilesCmd() {
  auto cmd = std::make_unique<cli::Command>("profiles", "List available stack profiles");
  cmd->args = cli::ArgsRule::none();
  // Shared by the flag bindings and the callback. The bindings keep raw pointers to its fields, so
  // it must live as long as the command can run.
  auto o = std::make_shared<ProfilesOptions>();
  cmd->idFlag("company-id", "", &o->company, "Company ID to list profiles for");
  cmd->boolFlag("json", "", &o->asJSON, "Output as JSON");
  cmd->run = [o](cli::Invocation& inv) { runProfiles(inv.ctx, *o, inv.args); };
  return cmd;
}

}  // namespace dz::commands::stacks
