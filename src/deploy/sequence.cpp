/*
 * Takes one deployment through a fixed order: read the stack, take the lease, settle the SSH
 * endpoint, then build, send, upload, start, record and prune while the lease is held. Up to the
 * start of the stack an error ends the run with context added; the later connection, prune and
 * address lookup only warn or stay silent, as the main work is done. The interrupt note is
 * replaced as the run advances, so that a run cut short can tell the user what state the stack was
 * left in.
 */
#include "deploy/sequence.hpp"

#include <fmt/format.h>

#include <optional>

#include "api/stacks.hpp"
#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/interrupts.hpp"
#include "base/strings.hpp"
#include "deploy/image_transfer.hpp"
#include "deploy/maintenance.hpp"
#include "deploy/release_record.hpp"
#include "dockerx/engine.hpp"
#include "sshx/session.hpp"
#include "term/color.hpp"
#include "term/visible.hpp"

namespace dz::deploy {

namespace {

// Appears in the build heading only; the build call below is not passed it.
constexpr const char* kPlatform = "linux/amd64";
// Limits a probe whose failure only prints a notice, so it is kept short.
constexpr std::chrono::seconds kEndpointCheck{5};

std::string shown(const Endpoint& ep) { return term::cyan(fmt::format("{}@{}:{}", ep.user, ep.host, ep.port)); }

// Steps 15 to 21, while the lease is held.
void deployHeld(const Context& ctx, const api::Client& client, const state::State& target, const api::Stack& stack,
                const Endpoint& ep, const DeployRequest& req, StackMachine& machine, DeployReporter& reporter,
                std::optional<sshx::Client>& pruneConn) {
  const int64_t companyID = target.CompanyID;
  const int64_t stackID = target.StackID;
  if (req.noBuild) {
    reporter.skipped("Skipping docker build and image export (--no-build)");
  } else {
    // An awake stack's machine should answer at once; saying so before a
    // long build beats a minute of retries after it.
    std::string why;
    // Sleepy stacks are left out because deployToStack() has already waited for their machine.
    if (!stack.Sleepy && !sshx::AnswersSSH(ep.host, ep.port, *ctx.clock, kEndpointCheck, &why))
      reporter.notice(fmt::format("stack machine {} is not answering yet ({}); the image is sent when it does",
                                  term::shownText(sshx::joinHostPort(ep.host, ep.port)), term::shownText(why)));
    // Each image is sent before the next is built. If the second build fails, the first image is
    // already on the stack, though not yet running.
    for (const auto& img : req.images) {
      reporter.step(fmt::format("Building docker image {} for {}", img.display, kPlatform));
      try {
        // An empty context is resolved as ".".
        dockerx::Build(ctx, ctx.resolve(img.context.empty() ? "." : img.context), img.tag, img.dockerfile);
      } catch (...) {
        reporter.failed("Build failed");
        rethrowWithContext(fmt::format("docker build {}", img.display));
      }
      reporter.done("Build complete");
      reporter.step(fmt::format("Exporting image {} to stack via SSH ({})", img.tag, shown(ep)));
      try {
        machine.transferImage(ep, img.tag, stack.Sleepy);
      } catch (...) {
        reporter.failed("Export failed");
        // Held in a variable because it is needed twice: for its text, and as the cause of the new
        // error.
        auto cause = std::current_exception();
        // A retryable error that still arrives here points to an unreachable machine, so the user
        // is given the command that shows the stack's state. Other errors keep their own message.
        if (isRetryableTransferError(errorMessage(cause)))
          throw Error(fmt::format("export image {}: {}\n  The stack machine did not answer over SSH. Check the stack's "
                                  "state with: {}",
                                  img.tag, errorMessage(cause), req.infoCommand),
                      cause);
        rethrowWithContext(fmt::format("export image {}", img.tag));
      }
      reporter.done("Image loaded on stack");
      setInterruptNote(fmt::format(
          "Interrupted: image {} is loaded on the stack, but the stack still runs its previous release.", img.tag));
    }
  }

  reporter.step(fmt::format("Uploading {} to stack", kComposeFile));
  // Kept past the upload so that the release record holds the same text that was sent.
  std::string compose;
  withContext(fmt::format("read {}", kComposeFile), [&] { compose = readFile(ctx.resolve(kComposeFile)); });
  withContext("update compose", [&] { api::UpdateCompose(client, companyID, stackID, compose, false); });
  reporter.done("Compose uploaded");
  setInterruptNote(fmt::format("Interrupted: {} was uploaded, but the stack was not brought up; run {} to finish.",
                               kComposeFile, req.retryCommand));

  if (req.noUp) {
    reporter.skipped("Skipping 'up' action (--no-up)");
  } else {
    reporter.step("Bringing stack up (docker compose up -d)");
    // Set before the call, since an interrupt during it leaves the outcome unknown.
    setInterruptNote(fmt::format(
        "Interrupted while the stack was being brought up: it may not run the new release yet; run {} to make sure.",
        req.retryCommand));
    api::StackActionResponse res;
    withContext("stack up", [&] { res = api::StackAction(client, companyID, stackID, "up"); });
    // The request can succeed while the command on the machine fails: withContext covers the
    // first, this status the second.
    if (res.Status != 0) {
      reporter.remoteOutput("stdout", res.Stdout);
      reporter.remoteOutput("stderr", res.Stderr);
      throw Error(fmt::format(
          "up exited with status {}\n  Note: {} has already been uploaded to the stack.\n  Fix the error and retry "
          "with: {}",
          res.Status, kComposeFile, req.retryCommand));
    }
    std::string message = trimSpace(res.Message);
    reporter.done(message.empty() ? "Stack is up" : term::visible(message, {.keepTabs = true}));
    // Runs before the note changes, so an interrupt while waiting still advises a retry. If it
    // throws, neither the record nor the prune happens.
    if (req.waitForServices) req.waitForServices(ep);
    setInterruptNote("Interrupted: the stack runs the new release; only the removal of dangling images was skipped.");
  }

  reporter.step("Pruning dangling images on stack");
  try {
    // Host and port come from `ep`, which for a sleepy stack is the address found after waking,
    // while the user comes from the saved target. The connection is stored in the caller's
    // optional and so outlives this function.
    pruneConn.emplace(machine.connect(Endpoint{ep.host, ep.port, target.SSH.Username}));
  } catch (...) {
    reporter.warning(fmt::format("ssh dial for prune: {}", errorMessage(std::current_exception())));
  }
  // The release's images get their keep tags before the prune.
  if (pruneConn && !req.noUp) {
    // The tags are listed even with --no-build, so the record then names the images the stack
    // already has under them.
    std::vector<std::string> names;
    for (const auto& img : req.images) names.push_back(img.tag);
    recordRelease(ctx, *pruneConn, req.stackDir, names, compose, nullptr, req.keepReleases, reporter);
  }
  if (pruneConn) {
    try {
      // `-f` skips docker's confirmation prompt, which nobody could answer here.
      sshx::Run(*pruneConn, "docker image prune -f");
      reporter.done("Dangling images removed");
    } catch (...) {
      reporter.warning(fmt::format("docker image prune: {}", errorMessage(std::current_exception())));
    }
  }

  std::vector<std::string> addresses;
  try {
    addresses = api::GetStack(client, companyID, stackID).Domains;
  } catch (...) {
    // The deployment is done; the addresses are a courtesy.
  }
  reporter.finished(addresses, req.pushCommand);
}

}  // namespace

void deployToStack(const Context& ctx, const api::Client& client, const state::State& target, const DeployRequest& req,
                   StackMachine& machine, DeployReporter& reporter) {
  const int64_t companyID = target.CompanyID;
  const int64_t stackID = target.StackID;
  api::Stack stack;
  // Must come before the lease, which is taken according to whether the stack is sleepy.
  withContext("get stack before deployment", [&] { stack = api::GetStack(client, companyID, stackID); });

  auto lease = MaintenanceLease::take(ctx, client, companyID, stackID, stack.Sleepy, kMaintenanceRenewal);
  // The prune connection stays open until the run ends.
  std::optional<sshx::Client> pruneConn;
  // The lambda fills pruneConn by reference, so the connection is still open after the lambda
  // returns.
  holdingLease(*lease, [&] {
    Endpoint ep{target.SSH.Hostname, target.SSH.Port, target.SSH.Username};
    // The saved address is replaced by the one the woken machine reports. The wait of up to 180
    // seconds happens with the lease already held.
    if (stack.Sleepy) ep = machine.waitForEndpoint(kSleepySSHWait);
    reporter.done("SSH endpoint: " + shown(ep));
    deployHeld(ctx, client, target, stack, ep, req, machine, reporter, pruneConn);
  });
}

}  // namespace dz::deploy
