#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "api/client.hpp"
#include "base/context.hpp"
#include "cli/command.hpp"

namespace dz::commands::pages {

// `pages` (alias `page`) and everything under it.
std::unique_ptr<cli::Command> NewPagesCmd();

std::unique_ptr<cli::Command> NewPageInitCmd();
std::unique_ptr<cli::Command> NewPagePushCmd();
std::unique_ptr<cli::Command> NewPageListCmd();
std::unique_ptr<cli::Command> NewPageInfoCmd();
std::unique_ptr<cli::Command> NewPageFilesCmd();
std::unique_ptr<cli::Command> NewPageDeleteCmd();
std::unique_ptr<cli::Command> NewPageDomainsCmd();
std::unique_ptr<cli::Command> NewPageTargetsCmd();
std::unique_ptr<cli::Command> NewPageSetTargetCmd();
std::unique_ptr<cli::Command> NewPageUnlinkCmd();

// ---- init ----

struct chosenPage {
  int64_t id = 0;
  std::string name;
};

void runPageInit(const Context& ctx, const std::string& target, const std::string& name, int64_t companyID,
                 int64_t pageID, bool noInput);
// Lists the company's pages, then creates one (no input, or none yet) or
// lets the user pick. An empty name defaults from the directory and target.
chosenPage chooseOrCreatePage(const Context& ctx, const api::Client& client, int64_t companyID, const std::string& name,
                              bool noInput, const std::string& targetName);
chosenPage createPage(const Context& ctx, const api::Client& client, int64_t companyID, std::string name,
                      const std::string& targetName);

}  // namespace dz::commands::pages
