#pragma once
// The deployment half of `stacks push`: with the prerequisites checked, it
// takes the maintenance lease, reaches the stack machine, builds and
// transfers every image, uploads the compose file, brings the stack up,
// prunes dangling images and reports the stack's addresses. It prints
// nothing itself: each step is told to a DeployReporter, and waiting for
// the machine, moving images and connecting go through a StackMachine.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "base/context.hpp"
#include "sshx/client.hpp"
#include "state/state.hpp"

namespace dz::deploy {

// One image to build and move to the stack.
struct DeployImage {
  std::string tag;         // built locally and loaded on the stack
  std::string display;     // shown in headings and errors
  std::string context;     // build context, relative to the project root
  std::string dockerfile;  // relative to the context; empty: its Dockerfile
};

struct DeployRequest {
  std::vector<DeployImage> images;
  bool noBuild = false;
  bool noUp = false;
  // Suggested when bringing the stack up fails after the upload, and
  // after a deployment; both as the user would type them.
  std::string retryCommand;
  std::string pushCommand;
  // Suggested when the machine never answered over SSH.
  std::string infoCommand;
  // The newest releases whose images are kept from the prune, and the
  // stack's directory on its machine, where the release records live.
  int keepReleases = 5;
  std::string stackDir = "/srv/stack";
  // When set, called once the stack is up and before the release is
  // recorded; it throws to fail the deployment.
  std::function<void(const struct Endpoint&)> waitForServices;
};

// Where the stack machine answers SSH.
struct Endpoint {
  std::string host;
  int port = 0;
  std::string user;
};

// Reaching the stack machine; the commands supply it with the user's
// identity and remembered host keys.
class StackMachine {
 public:
  virtual ~StackMachine() = default;
  // A sleepy stack's endpoint once its machine is up; throws after `limit`.
  virtual Endpoint waitForEndpoint(std::chrono::nanoseconds limit) = 0;
  // Moves the locally built image `tag` onto the machine; a sleepy machine
  // is given longer to answer.
  virtual void transferImage(const Endpoint& ep, const std::string& tag, bool sleepy) = 0;
  // A connection for remote commands, its host key checked.
  virtual sshx::Client connect(const Endpoint& ep) = 0;
};

// What the user sees of a deployment. Texts may carry term styles.
class DeployReporter {
 public:
  virtual ~DeployReporter() = default;
  // A step begins.
  virtual void step(std::string_view title) = 0;
  virtual void done(std::string_view text) = 0;
  virtual void skipped(std::string_view text) = 0;
  // A step failed; its error follows as the command's error.
  virtual void failed(std::string_view text) = 0;
  // Something failed that the deployment goes on without.
  virtual void warning(std::string_view text) = 0;
  // Something worth knowing before a long step: "    ! text".
  virtual void notice(std::string_view text) = 0;
  // A failed stack action's output, `stream` "stdout" or "stderr"; the text
  // is the remote's, unescaped.
  virtual void remoteOutput(std::string_view stream, const std::string& text) = 0;
  // The deployment is done: the stack's addresses (empty when unknown) and
  // the command that deploys again.
  virtual void finished(const std::vector<std::string>& addresses, const std::string& pushCommand) = 0;
};

inline constexpr const char* kComposeFile = "docker-compose.talvo.yml";
inline constexpr std::chrono::seconds kSleepySSHWait{180};

// Steps from reading the stack to the final report. The lease is released
// on every way out, and its release error joined to the result.
void deployToStack(const Context& ctx, const api::Client& client, const state::State& target, const DeployRequest& req,
                   StackMachine& machine, DeployReporter& reporter);

}  // namespace dz::deploy
