#include "commands/stacks/push_deploy.hpp"

#include <fmt/format.h>

#include <optional>

#include "api/stacks.hpp"
#include "base/atomic_file.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/buildplan.hpp"
#include "commands/common/display.hpp"
#include "commands/common/ssh_identity.hpp"
#include "commands/common/ssh_wait.hpp"
#include "commands/stacks/maintenance.hpp"
#include "commands/stacks/push_wait.hpp"
#include "commands/stacks/release_record.hpp"
#include "dockerx/engine.hpp"
#include "sshx/session.hpp"
#include "term/color.hpp"
#include "term/output.hpp"

namespace dz::commands::stacks {

namespace {

constexpr std::chrono::seconds kSleepySSHWait{180};
constexpr std::chrono::seconds kEndpointCheck{5};
constexpr const char* kPlatform = "linux/amd64";

void heading(const Context& ctx, std::string_view title) {
  *ctx.out << term::stepLabel(title) << "\n";
  ctx.out->flush();
}

void status(std::ostream& out, const std::string& label, std::string_view text) {
  out << "    " << label << " " << text << "\n";
  out.flush();
}

struct Endpoint {
  std::string host;
  int port = 0;
  std::string user;
  std::string shown() const { return term::cyan(fmt::format("{}@{}:{}", user, host, port)); }
};

// Each piece of `text` split at "\n" as one line (an empty text is one
// empty piece), control characters escaped so remote output cannot drive
// the terminal.
void printPieces(std::ostream& err, std::string_view prefix, const std::string& text) {
  for (const auto& piece : split(text, '\n')) err << prefix << shownText(piece) << "\n";
}

// Steps 15 to 21, while the lease is held.
void deployHeld(const Context& ctx, config::Config& cfg, const api::Client& client, const state::State& target,
                const api::Stack& stack, const Endpoint& ep, const DeployRequest& req,
                std::optional<sshx::Client>& pruneConn) {
  const int64_t companyID = target.CompanyID;
  const int64_t stackID = target.StackID;
  if (req.noBuild) {
    status(*ctx.out, term::skipLabel(), "Skipping docker build and image export (--no-build)");
  } else {
    // An awake stack's machine should answer at once; saying so before a
    // long build beats a minute of retries after it.
    std::string why;
    if (!stack.Sleepy && !sshx::AnswersSSH(ep.host, ep.port, *ctx.clock, kEndpointCheck, &why))
      *ctx.out << fmt::format("    {} stack machine {} is not answering yet ({}); the image is sent when it does\n",
                              term::yellow("!"), shownText(sshx::joinHostPort(ep.host, ep.port)), shownText(why));
    for (const auto& img : req.images) {
      heading(ctx, fmt::format("Building docker image {} for {}", img.display, kPlatform));
      try {
        dockerx::Build(ctx, ctx.resolve(img.context.empty() ? "." : img.context), img.tag, img.dockerfile);
      } catch (...) {
        ctx.out->flush();
        status(*ctx.err, term::errLabel(), "Build failed");
        rethrowWithContext(fmt::format("docker build {}", img.display));
      }
      status(*ctx.out, term::okLabel(), "Build complete");
      heading(ctx, fmt::format("Exporting image {} to stack via SSH ({})", img.tag, ep.shown()));
      try {
        deploy::exportImageWithRetry(ctx, stackSshTarget(ctx, cfg, ep.host, ep.port, ep.user, req.insecureSkipHostKey),
                                     img.tag,
                                     stack.Sleepy ? deploy::kSleepyTransferWindow : deploy::kAwakeTransferWindow);
      } catch (...) {
        ctx.out->flush();
        status(*ctx.err, term::errLabel(), "Export failed");
        auto cause = std::current_exception();
        if (deploy::isRetryableTransferError(errorMessage(cause)))
          throw Error(fmt::format("export image {}: {}\n  The stack machine did not answer over SSH. Check the stack's "
                                  "state with: {}",
                                  img.tag, errorMessage(cause), commandWithTarget("dorezuze stacks info", req.targetFlag)),
                      cause);
        rethrowWithContext(fmt::format("export image {}", img.tag));
      }
      status(*ctx.out, term::okLabel(), "Image loaded on stack");
    }
  }

  heading(ctx, fmt::format("Uploading {} to stack", kComposeFile));
  std::string compose;
  withContext(fmt::format("read {}", kComposeFile), [&] { compose = readFile(ctx.resolve(kComposeFile)); });
  withContext("update compose", [&] { api::UpdateCompose(client, companyID, stackID, compose, false); });
  status(*ctx.out, term::okLabel(), "Compose uploaded");

  if (req.noUp) {
    status(*ctx.out, term::skipLabel(), "Skipping 'up' action (--no-up)");
  } else {
    heading(ctx, "Bringing stack up (docker compose up -d)");
    api::StackActionResponse res;
    withContext("stack up", [&] { res = api::StackAction(client, companyID, stackID, "up"); });
    if (res.Status != 0) {
      ctx.out->flush();
      printPieces(*ctx.err, "[stdout] ", res.Stdout);
      printPieces(*ctx.err, "[stderr] ", res.Stderr);
      throw Error(fmt::format(
          "up exited with status {}\n  Note: {} has already been uploaded to the stack.\n  Fix the error and retry "
          "with: {}",
          res.Status, kComposeFile, commandWithTarget("dorezuze stacks push --no-build", req.targetFlag)));
    }
    std::string message = trimSpace(res.Message);
    status(*ctx.out, term::okLabel(), message.empty() ? "Stack is up" : shownText(message));
    if (req.waitLimit.count() > 0)
      waitUntilServicesRun(ctx, client, cfg, companyID, stackID,
                           {ep.host, ep.port, target.SSH.Username, req.insecureSkipHostKey}, req.waitLimit);
  }

  heading(ctx, "Pruning dangling images on stack");
  try {
    pruneConn.emplace(sshx::Dial(ep.host, target.SSH.Username, ep.port, cfg.SSH.PrivateKeyOpenSSH,
                                 knownHostKey(cfg, ep.host, ep.port), req.insecureSkipHostKey,
                                 updateKnownHostKey(ctx, cfg, ep.host, ep.port)));
  } catch (...) {
    ctx.out->flush();
    *ctx.err << fmt::format("    {} ssh dial for prune: {}\n", term::warnLabel(),
                            errorMessage(std::current_exception()));
  }
  // The release's images get their keep tags before the prune.
  if (pruneConn && !req.noUp) {
    std::vector<std::string> names;
    for (const auto& img : req.images) names.push_back(img.tag);
    recordRelease(ctx, *pruneConn, names, compose, 0, req.keepReleases);
  }
  if (pruneConn) {
    try {
      sshx::Run(*pruneConn, "docker image prune -f");
      status(*ctx.out, term::okLabel(), "Dangling images removed");
    } catch (...) {
      ctx.out->flush();
      *ctx.err << fmt::format("    {} docker image prune: {}\n", term::warnLabel(),
                              errorMessage(std::current_exception()));
    }
  }

  *ctx.out << "\n";
  heading(ctx, "Stack details");
  try {
    api::Stack after = api::GetStack(client, companyID, stackID);
    if (!after.Domains.empty()) {
      *ctx.out << "Deployed URLs:\n";
      for (const auto& d : after.Domains) *ctx.out << "  https://" << shownText(d) << "\n";
      *ctx.out << "\n";
    }
  } catch (...) {
    // The deployment is done; the addresses are a courtesy.
  }
  *ctx.out << "Done. To deploy new changes, run:\n  " << commandWithTarget("dorezuze stacks push", req.targetFlag)
           << "\n";
}

}  // namespace

void deployToStack(const Context& ctx, const state::State& target, const DeployRequest& req) {
  auto cc = loadConfigAndClient(ctx);
  const int64_t companyID = target.CompanyID;
  const int64_t stackID = target.StackID;
  api::Stack stack;
  withContext("get stack before deployment", [&] { stack = api::GetStack(cc.client, companyID, stackID); });

  auto lease = MaintenanceLease::take(ctx, cc.client, companyID, stackID, stack.Sleepy, kMaintenanceRenewal);
  // The prune connection stays open until the run ends.
  std::optional<sshx::Client> pruneConn;
  holdingLease(*lease, [&] {
    Endpoint ep{target.SSH.Hostname, target.SSH.Port, target.SSH.Username};
    if (stack.Sleepy) {
      api::VMSSH ssh = waitForSSH(ctx, cc.client, companyID, stackID, kSleepySSHWait);
      ep = Endpoint{ssh.Hostname, static_cast<int>(ssh.Port), ssh.Username};
    }
    *ctx.out << fmt::format("    {} SSH endpoint: {}\n", term::okLabel(), ep.shown());
    deployHeld(ctx, cc.cfg, cc.client, target, stack, ep, req, pruneConn);
  });
}

}  // namespace dz::commands::stacks
