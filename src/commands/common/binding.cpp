#include "commands/common/binding.hpp"

#include "base/build_info.hpp"
#include "base/strings.hpp"
#include "term/errors.hpp"

namespace dz::commands {

api::Client newClient(const Context& ctx, const std::string& baseURL, const std::string& token) {
  api::ClientOptions opts;
  opts.notices = ctx.err;
  opts.sleep = [clock = ctx.clock](std::chrono::milliseconds d) { clock->sleep(d); };
  opts.monotonic = [clock = ctx.clock] { return clock->monotonic(); };
  return api::New(baseURL.empty() ? build::kDefaultAPIBaseURL : baseURL, token, opts);
}

ConfigAndClient loadConfigAndClient(const Context& ctx) {
  config::Config cfg = config::Load(ctx.env);
  api::Client client = newClient(ctx, cfg.BaseURL, cfg.APIToken);
  return {std::move(cfg), std::move(client)};
}

void addTargetFlag(cli::Command& cmd, std::string* target) {
  cmd.stringFlag("target", "", target, "Deployment target from .talvostate (defaults to active target)");
}

std::filesystem::path stateFilePath(const Context& ctx) { return ctx.resolve(state::kStateFileName); }

std::shared_ptr<state::File> loadStateFile(const Context& ctx) {
  return state::LoadFileFrom(stateFilePath(ctx), state::kStateFileName);
}

std::shared_ptr<state::State> loadTarget(const Context& ctx, const std::string& target) {
  return loadStateFile(ctx)->Target(target);
}

void throwServiceMismatch(const std::string& current, const std::string& requested) {
  if (current == "page" && requested == "stack")
    throw NewPrettyError("Directory is linked to a page", "service", "page", "run", "dorezuze pages ...", "unlink",
                         "dorezuze pages unlink --all");
  if (current == "stack" && requested == "page")
    throw NewPrettyError("Directory is linked to a stack", "service", "stack", "run", "dorezuze stacks ...", "unlink",
                         "dorezuze stacks unlink --all");
  throw Error("unsupported .talvostate service " + quote(current));
}

void ensureStateService(state::State& target, std::string_view kind) {
  std::string k = state::NormalizeService(kind);
  if (target.CanUseService(k)) {
    target.SetService(k);
    return;
  }
  throwServiceMismatch(target.ServiceName(), k);
}

void ensureFileService(state::File& file, std::string_view kind) {
  std::string k = state::NormalizeService(kind);
  if (k == file.ServiceName()) return;
  if (file.Empty()) {
    file.Service = k;
    return;
  }
  throwServiceMismatch(file.ServiceName(), k);
}

namespace {

void requireStack(state::State& target, bool needSSH, const char* title) {
  ensureStateService(target, "stack");
  std::vector<std::string> missing;
  if (target.CompanyID == 0) missing.emplace_back("company_id");
  if (target.StackID == 0) missing.emplace_back("stack_id");
  if (needSSH && (target.SSH.Hostname.empty() || target.SSH.Port == 0 || target.SSH.Username.empty()))
    missing.emplace_back("SSH endpoint");
  if (!missing.empty()) throw NewPrettyError(title, "missing", join(missing, ", "), "run", "dorezuze stacks init");
}

}  // namespace

void requireInitialized(state::State& target) { requireStack(target, true, "Project not initialized"); }

void requireStackConfigured(state::State& target) { requireStack(target, false, "Stack not configured"); }

}  // namespace dz::commands
