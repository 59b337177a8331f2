/*
 * Fetches stacks across companies and prints them either as a JSON array or as a coloured table.
 * Flag values land in an options object that the run callback shares; the listing is fetched once,
 * and the chosen format only decides how the same entries are written.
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

// The cell gets the plain text and the colouring function separately, so the text itself carries
// no colour codes.
term::TableCell styled(std::string text, std::string (*style)(std::string_view)) {
  return term::TableCell(std::move(text), [style](std::string_view s) { return style(s); });
}

// A company of 0 stands for no --company flag.
struct ListOptions {
  long long company = 0;
  bool asJSON = false;
};

void runList(const Context& ctx, const ListOptions& o, const std::vector<std::string>&) {
  auto cc = loadConfigAndClient(ctx);
  auto stacks = listStacksAcrossCompanies(ctx, cc.client, o.company);
  if (o.asJSON) {
    // An array even when empty; domains the platform left out are [].
    json::Array list;
    // Entries keep the order in which the listing returned them, here and in the table below.
    for (const auto& e : stacks)
      list.push_back(json::Object{{"company_id", e.company.ID},
                                  {"domains", json::Value::strings(e.stack.Domains)},
                                  {"id", e.stack.ID},
                                  {"name", e.stack.Name}});
    *ctx.out << json::pretty(json::Value(std::move(list))) << "\n";
    // Nothing but the JSON may reach stdout in this mode, so that a program can parse it.
    return;
  }
  std::vector<term::TableRow> rows;
  for (const auto& e : stacks)
    rows.push_back({styled(std::to_string(e.stack.ID), term::cyan),
                    companyLabel(e.company.ID, e.company.Name, e.company.Email), e.stack.Name,
                    formatDomains(e.stack.Domains)});
  term::renderTable(*ctx.out, term::boldHeader({"ID", "COMPANY", "NAME", "DOMAINS"}), rows);
}

}  // namespace

std::unique_ptr<cli::Command> NewStackListCmd() {
  auto cmd = std::make_unique<cli::Command>("list", "List stacks across all visible companies");
  cmd->args = cli::ArgsRule::none();
  // The flags write through raw pointers into this object. The callback holds a shared pointer to
  // it, so the fields live as long as the callback does.
  auto o = std::make_shared<ListOptions>();
  cmd->idFlag("company", "", &o->company, "Only list stacks for this company ID");
  cmd->boolFlag("json", "", &o->asJSON, "Output as JSON");
  cmd->run = [o](cli::Invocation& inv) { runList(inv.ctx, *o, inv.args); };
  return cmd;
}

}  // namespace dz::commands::stacks
