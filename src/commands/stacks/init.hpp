#pragma once
// `stacks init`: prepares the project's deployment files (Dockerfile and
// docker-compose.talvo.yml, possibly written by an AI assistant), then binds
// the selected target to a stack: company, stack (found or created), SSH
// key installed, SSH endpoint stored. Every step that finds its result
// already in the target reports it and moves on, so running it again is safe.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "base/context.hpp"
#include "cli/command.hpp"
#include "config/config.hpp"
#include "state/state.hpp"

namespace dz::commands::stacks {

struct InitOptions {
  std::string target;
  std::string name;
  long long companyID = 0;
  long long profileID = 0;
  long long stackID = 0;
  bool single = false;
  bool multi = false;
  std::string frontend;
  std::string dockerfile;
  bool disableAI = false;
  bool keep = false;
  bool noInput = false;
};

std::unique_ptr<cli::Command> NewInitCmd();

void runInit(const Context& ctx, const InitOptions& o);

// File phase. False when the command ends there (guidance printed instead
// of generating the files); the stack phase runs only after true.
bool prepareProjectFiles(const Context& ctx, state::State& target, const InitOptions& o);

struct ChosenStack {
  int64_t stackID = 0;
  std::string name;
  int64_t profileID = 0;
};

// An existing stack of the company chosen by the user, or a new one.
ChosenStack chooseOrCreateStack(const Context& ctx, const config::Config& cfg, const api::Client& client,
                                int64_t companyID, const std::string& name, int64_t profileID, bool noInput,
                                const std::string& targetName);

// "id (name), id (name)".
std::string profileIDList(const std::vector<api::VMProfile>& profiles);

}  // namespace dz::commands::stacks
