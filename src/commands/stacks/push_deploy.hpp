#pragma once
// The deployment half of `stacks push`: with the prerequisites checked, it
// takes the maintenance lease, reaches the stack machine, builds and
// transfers every image, uploads the compose file, brings the stack up,
// prunes dangling images and prints the stack's addresses.
#include <chrono>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "state/state.hpp"

namespace dz::commands::stacks {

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
  bool insecureSkipHostKey = false;
  std::string targetFlag;  // as given, for the suggested commands
  int keepReleases = 5;    // releases whose images are kept from pruning
  // After up, wait this long for every service to run; 0: do not wait.
  std::chrono::seconds waitLimit{0};
};

inline constexpr const char* kComposeFile = "docker-compose.talvo.yml";

// Steps from loading the configuration to the final hint. The lease is
// released on every way out, and its release error joined to the result.
void deployToStack(const Context& ctx, const state::State& target, const DeployRequest& req);

}  // namespace dz::commands::stacks
