/*
 * Builds two read-only listings, one of stacks and one of stack profiles. Both load the config and
 * client, fetch the data, then print either JSON or a table, never both. The JSON branch returns
 * early, so standard output then gets just one document from these commands, without colours or
 * notes.
 */
#include "commands/stacks/list.hpp"

#include <fmt/format.h>

#include "api/stacks.hpp"
#include "base/json.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/display.hpp"
#include "commands/stacks/common.hpp"
#include "term/color.hpp"
#include "term/table.hpp"

namespace dz::commands::stacks {

namespace {

// Keeps the plain text and its colour function apart in the cell, so the text holds no colour
// codes. The style is a plain function pointer, which lets callers pass term::cyan and its like
// directly.
term::TableCell styled(std::string text, std::string (*style)(std::string_view)) {
  return term::TableCell(std::move(text), [style](std::string_view s) { return style(s); });
}

}  // namespace

std::unique_ptr<cli::Command> NewStackListCmd() {
  auto cmd = std::make_unique<cli::Command>("list", "List stacks across all visible companies");
  cmd->args = cli::ArgsRule::none();
  // Company 0 means no filter, and the listing then covers all visible companies.
  struct Options {
    long long company = 0;
    bool asJSON = false;
  };
  // Shared because the flags write into it and the lambda reads it, both after this function has
  // returned.
  auto o = std::make_shared<Options>();
  cmd->idFlag("company", "", &o->company, "Only list stacks for this company ID");
  cmd->boolFlag("json", "", &o->asJSON, "Output as JSON");
  cmd->run = [o](cli::Invocation& inv) {
    auto cc = loadConfigAndClient(inv.ctx);
    // Each entry pairs a stack with its company, which is why both outputs can show the owner
    // without a further request.
    auto stacks = listStacksAcrossCompanies(inv.ctx, cc.client, o->company);
    if (o->asJSON) {
      // An array even when empty; domains the platform left out are [].
      json::Array list;
      for (const auto& e : stacks)
        list.push_back(json::Object{{"company_id", e.company.ID},
                                    {"domains", json::Value::strings(e.stack.Domains)},
                                    {"id", e.stack.ID},
                                    {"name", e.stack.Name}});
      *inv.ctx.out << json::pretty(json::Value(std::move(list))) << "\n";
      return;
    }
    // Cells are matched to headings by position, so a new column must be added at the same place
    // in the rows and in the header below.
    std::vector<term::TableRow> rows;
    for (const auto& e : stacks)
      rows.push_back({styled(std::to_string(e.stack.ID), term::cyan),
                      companyLabel(e.company.ID, e.company.Name, e.company.Email), e.stack.Name,
                      formatDomains(e.stack.Domains)});
    term::renderTable(*inv.ctx.out, term::boldHeader({"ID", "COMPANY", "NAME", "DOMAINS"}), rows);
  };
  return cmd;
}

// Unlike the stack list, profiles belong to one company, so a company has to be settled before
// anything can be fetched.
std::unique_ptr<cli::Command> NewProfilesCmd() {
  auto cmd = std::make_unique<cli::Command>("profiles", "List available stack profiles");
  cmd->args = cli::ArgsRule::none();
  struct Options {
    long long company = 0;
    bool asJSON = false;
  };
  auto o = std::make_shared<Options>();
  cmd->idFlag("company-id", "", &o->company, "Company ID to list profiles for");
  cmd->boolFlag("json", "", &o->asJSON, "Output as JSON");
  cmd->run = [o](cli::Invocation& inv) {
    auto cc = loadConfigAndClient(inv.ctx);
    // Without --company-id the user may be asked: the 0 says no company was given, and false says
    // questions are allowed.
    int64_t companyID = o->company != 0 ? o->company : chooseCompanyID(inv.ctx, cc.client, 0, false);
    auto profiles = api::ListStackProfiles(cc.client, companyID);
    if (o->asJSON) {
      // The profiles as the platform sent them, vCPU in its own digits.
      json::Array list;
      // Field names and nesting are what scripts read, so they should stay stable. Sleepy is a
      // boolean here, while the table shows it as a word.
      for (const auto& p : profiles)
        list.push_back(json::Object{
            {"id", p.ID},
            {"name", p.Name},
            {"resources", json::Object{{"memory_mb", p.Resources.MemoryMB}, {"vcpu", p.Resources.VCPUText}}},
            {"sleepy", p.Sleepy},
            {"storage_included_gb", p.StorageIncludedGB}});
      *inv.ctx.out << json::pretty(json::Value(std::move(list))) << "\n";
      return;
    }
    // The table is for reading: vCPU is formatted from the number rather than the platform's text,
    // and sizes only get a unit, so 2048 shows as "2048 MB" without conversion.
    std::vector<term::TableRow> rows;
    for (const auto& p : profiles)
      rows.push_back({styled(std::to_string(p.ID), term::cyan), styled(p.Name, term::bold),
                      p.Sleepy ? "Sleepy" : "Normal", styled(shortestNumber(p.Resources.VCPU), term::green),
                      styled(fmt::format("{} MB", p.Resources.MemoryMB), term::yellow),
                      styled(fmt::format("{} GB", p.StorageIncludedGB), term::blue)});
    term::renderTable(*inv.ctx.out, term::boldHeader({"ID", "NAME", "MODE", "vCPU", "MEMORY", "INCLUDED STORAGE"}),
                      rows);
    *inv.ctx.out << kProfileNote << "\n";
  };
  return cmd;
}

}  // namespace dz::commands::stacks
