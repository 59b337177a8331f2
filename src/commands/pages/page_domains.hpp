#pragma once
// `pages domains`: the page's custom domains and its one proxy setting.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/pages.hpp"
#include "base/context.hpp"
#include "cli/command.hpp"
#include "commands/common/resource_domains.hpp"

namespace dz::commands::pages {

struct pageDomainOptions {
  std::string target;
  long long pageID = 0;
  long long companyID = 0;

  struct Resolved {
    api::Client client;
    int64_t companyID = 0;
    api::Page page;
  };
  Resolved resolve(const Context& ctx) const;
};

// `settings`, and the `get`/`set` groups (attached both under `domains`
// and under `settings`).
std::unique_ptr<cli::Command> newPageDomainSettingsCmd(std::shared_ptr<pageDomainOptions> opts);
std::unique_ptr<cli::Command> newPageSettingGetCmd(std::shared_ptr<pageDomainOptions> opts);
std::unique_ptr<cli::Command> newPageSettingSetCmd(std::shared_ptr<pageDomainOptions> opts);

}  // namespace dz::commands::pages
