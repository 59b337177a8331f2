#include "commands/account/companies.hpp"

#include "base/json.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "term/color.hpp"
#include "term/table.hpp"

namespace dz::commands {

std::unique_ptr<cli::Command> NewCompaniesCmd() {
  auto cmd = std::make_unique<cli::Command>("companies", "List companies visible to your token");
  cmd->args = cli::ArgsRule::none();
  struct Options {
    bool asJSON = false;
  };
  auto o = std::make_shared<Options>();
  cmd->boolFlag("json", "", &o->asJSON, "Output as JSON");
  cmd->run = [o](cli::Invocation& inv) {
    auto cc = loadConfigAndClient(inv.ctx);
    auto companies = listCompaniesWithIDs(inv.ctx, cc.client);
    if (o->asJSON) {
      // An array even when empty, for agents that read the output.
      json::Array list;
      for (const auto& c : companies) list.push_back(json::Object{{"id", c.ID}, {"name", c.Name}, {"email", c.Email}});
      *inv.ctx.out << json::pretty(json::Value(std::move(list))) << "\n";
      return;
    }
    std::vector<term::TableRow> rows;
    for (const auto& c : companies)
      rows.push_back({term::TableCell(std::to_string(c.ID), [](std::string_view s) { return term::cyan(s); }),
                      term::TableCell(c.Name, [](std::string_view s) { return term::bold(s); }), c.Email});
    term::renderTable(*inv.ctx.out, term::boldHeader({"ID", "NAME", "EMAIL"}), rows);
  };
  return cmd;
}

}  // namespace dz::commands
