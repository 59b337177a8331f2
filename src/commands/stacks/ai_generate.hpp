#pragma once
// Handing the writing of a project's Dockerfile and
// docker-compose.talvo.yml to an AI coding assistant installed as a
// command-line tool: detection on PATH, the choice, the prompt with the
// platform's deployment rules, and the interactive run. When no assistant
// is used, manual guidance is printed instead. What the assistant writes is
// validated later by the compose handling and the push.
#include <functional>
#include <string>
#include <vector>

#include "base/context.hpp"

namespace dz::commands::stacks {

struct AITool {
  std::string name;                  // label shown to the user
  std::string bin;                   // command to run
  std::vector<std::string> aliases;  // other names of the same tool, tried after bin
  std::function<std::vector<std::string>(const std::string& prompt)> buildArgs;
};

// The known assistants, in detection and selection order.
const std::vector<AITool>& aiTools();

struct AvailableAITool {
  const AITool* tool = nullptr;
  std::string command;  // the path of the first of bin and aliases found on PATH
};

// The known assistants found on the PATH of `ctx.env`, in table order.
std::vector<AvailableAITool> detectAITools(const Context& ctx);

// "Dockerfile and docker-compose.talvo.yml", "Dockerfile" or
// "docker-compose.talvo.yml" by the needs.
std::string neededFilesText(bool dockerfileNeeded, bool composeNeeded);

// The prompt for the assistant: the multi-image prompt with more than one
// image name, otherwise the single-image prompt. The multi-image prompt
// looks at docker-compose.talvo.yml in the working directory.
std::string buildTalvoPrompt(const Context& ctx, bool dockerfileNeeded, bool composeNeeded,
                             const std::vector<std::string>& imageNames, const std::string& frontend);
std::string buildSingleImagePrompt(bool dockerfileNeeded, bool composeNeeded);
std::string buildMultiImagePrompt(const Context& ctx, const std::vector<std::string>& imageNames,
                                  const std::string& frontend);

struct AIToolOutcome {
  bool ran = false;
  bool noneFound = false;
};

// Lets the user pick an available assistant (or skip) and runs it in the
// working directory with the terminal attached. `verb` is "Generate" or
// "Refine"; `what` names the wanted files. Throws "aborted after AI tool
// error" when the tool failed and the user chose to abort.
AIToolOutcome selectAndRunAITool(const Context& ctx, const std::string& prompt, const std::string& verb,
                                 const std::string& what);

// Offers an assistant for missing files or a freshly written multi-image
// stub (two or more image names). True when a tool ran.
bool offerAIGeneration(const Context& ctx, bool dockerfileNeeded, bool composeNeeded,
                       const std::vector<std::string>& imageNames, const std::string& frontend);

// Manual guidance on standard error; with `noneFound` it starts with the
// list of supported assistants.
void printInitGuidance(const Context& ctx, bool dockerfileNeeded, bool composeNeeded, bool noneFound);

}  // namespace dz::commands::stacks
