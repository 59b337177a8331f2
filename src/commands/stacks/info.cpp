#include "commands/stacks/info.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/stacks.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/ssh_identity.hpp"
#include "sshx/quote.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/table.hpp"
#include "term/visible.hpp"
#include "term/width.hpp"

namespace dz::commands::stacks {

namespace {

// A zero ID means the flag wasn't given; runInfo branches on that.
struct InfoOptions {
  long long stackID = 0;
  long long companyID = 0;
  bool json = false;
  std::string target;
};

// An empty list is written as JSON null, not as [].
json::Value stringsOrNull(const std::vector<std::string>& items) {
  if (items.empty()) return nullptr;
  return json::Value::strings(items);
}

json::Value servicesOrNull(const std::vector<api::StackService>& services) {
  if (services.empty()) return nullptr;
  json::Array out;
  for (const auto& s : services)
    out.push_back(json::Object{{"service", s.Service}, {"state", s.State}, {"image", s.Image}});
  return out;
}

void runInfo(const Context& ctx, const InfoOptions& o) {
  auto cc = loadConfigAndClient(ctx);
  ensureConfigSSHKey(ctx, cc.cfg);

  std::shared_ptr<state::State> target;
  int64_t stackID = o.stackID;
  if (stackID != 0) {
    std::shared_ptr<state::State> loaded;
    try {
      loaded = loadTarget(ctx, o.target);
    } catch (const std::exception&) {
      loaded = nullptr;
    }
    if (loaded) {
      ensureStateService(*loaded, "stack");
      if (loaded->StackID == stackID && loaded->CompanyID != 0) target = loaded;
    }
  } else {
    target = loadTarget(ctx, o.target);
    ensureStateService(*target, "stack");
    stackID = target->StackID;
    if (stackID == 0) throw Error("no stack in .talvostate — pass --stack-id to specify one");
  }

  int64_t companyID = 0;
  api::Stack stack;
  if (o.stackID == 0 || o.companyID != 0 || target) {
    companyID = chooseProjectCompanyID(ctx, cc.client, target.get(), o.companyID, "--company-id");
    stack = api::GetStack(cc.client, companyID, stackID);
  } else {
    auto found = findStackInCompanies(ctx, cc.client, 0, stackID);
    companyID = found.company.ID;
    stack = std::move(found.stack);
  }

  api::VMSSH ssh;
  if (!stack.SSH.Hostname.empty())
    ssh = stack.SSH;
  else if (target)
    ssh = {target->SSH.Hostname, target->SSH.Port, target->SSH.Username};
  std::string user = ssh.Username.empty() ? "root" : ssh.Username;

  std::string keyPath = materializeConfigSSHKey(ctx, cc.cfg);

  auto& out = *ctx.out;
  if (o.json) {
    json::Object obj{
        {"company_id", companyID},
        {"domains", stringsOrNull(stack.Domains)},
        {"services", servicesOrNull(stack.Services)},
        {"ssh_host", ssh.Hostname},
        {"ssh_key", keyPath},
        {"ssh_port", ssh.Port},
        {"ssh_user", user},
        {"stack_id", stack.ID},
        {"stack_name", stack.Name},
    };
    out << json::pretty(obj) << "\n";
    return;
  }

  const bool endpointKnown = !ssh.Hostname.empty() && ssh.Port != 0;
  out << fmt::format("{} {} {}\n\n", term::bold("Stack"), term::bold(term::visible(stack.Name)),
                     term::dim(fmt::format("(id={})", stack.ID)));
  term::section(out, "Details");
  term::field(out, "Company", std::to_string(companyID), term::cyan);
  if (endpointKnown)
    term::field(out, "SSH", fmt::format("{}@{}:{}", user, ssh.Hostname, ssh.Port), term::cyan);
  else
    term::field(out, "SSH", "not ready yet", term::yellow);
  if (!stack.Domains.empty()) term::field(out, "Domains", "[" + join(stack.Domains, " ") + "]");
  if (!stack.Services.empty()) {
    out << '\n';
    term::section(out, "Services");
    std::vector<std::vector<std::string>> lines;
    lines.push_back({term::bold("NAME"), term::bold("STATE"), term::bold("IMAGE")});
    for (const auto& s : stack.Services)
      lines.push_back({term::visible(s.Service), term::stateLabel(term::visible(s.State)), term::visible(s.Image)});
    term::writeColumns(out, lines, "  ");
  }
  out << '\n';
  if (endpointKnown && !keyPath.empty()) {
    term::section(out, "Commands");
    // Lines to paste into a shell: every value from outside is quoted when
    // it holds anything the shell would act on.
    using sshx::shellQuoteIfNeeded;
    const std::string key = shellQuoteIfNeeded(keyPath);
    const std::string login = shellQuoteIfNeeded(user) + "@" + shellQuoteIfNeeded(ssh.Hostname);
    std::string rsyncShell = fmt::format("ssh -i {} -p {}", key, ssh.Port);
    // Double quotes as always, unless the text holds what they do not
    // protect; then single quotes.
    rsyncShell = rsyncShell.find_first_of("$`\\\"'") == std::string::npos ? "\"" + rsyncShell + "\""
                                                                          : sshx::shellEscape(rsyncShell);
    auto line = [&](const std::string& command) { out << "  " << term::cyan(term::visible(command)) << '\n'; };
    line(fmt::format("ssh -i {} -p {} {}", key, ssh.Port, login));
    line(fmt::format("scp -i {} -P {} <file> {}:/srv/stack/", key, ssh.Port, login));
    line(fmt::format("rsync -e {} -av ./ {}:/srv/stack/", rsyncShell, login));
  }
}

}  // namespace

std::unique_ptr<cli::Command> NewInfoCmd() {
  auto cmd = std::make_unique<cli::Command>("info", "Print stack details and SSH/scp/rsync helper commands");
  cmd->args = cli::ArgsRule::none();
  auto o = std::make_shared<InfoOptions>();
  cmd->idFlag("stack-id", "", &o->stackID, "Stack ID (defaults to .talvostate)");
  cmd->idFlag("company-id", "", &o->companyID, "Company ID (only needed with --stack-id when not cached)");
  cmd->boolFlag("json", "", &o->json, "Output as JSON");
  addTargetFlag(*cmd, &o->target);
  // Flag values are written into *o during parsing, so they are read here at run time and not when
  // the command is built.
  cmd->run = [o](cli::Invocation& inv) { runInfo(inv.ctx, *o); };
  return cmd;
}

}  // namespace dz::commands::stacks
