#pragma once
// The git commands setup-cicd runs in the project directory.
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/process.hpp"

namespace dz::commands::cicd {

// Runs git in the project directory, standard output and error captured.
ProcessResult runGitIn(const Context& ctx, const std::vector<std::string>& args);

// Runs git in the project directory and returns its standard output;
// failures are wrapped with `what`.
std::string gitOutput(const Context& ctx, const std::vector<std::string>& args, std::string_view what);

// The `origin` remote's URL. Throws "not a git repository" outside a work
// tree and "no remote named origin: …" with the command that adds one.
std::string gitOrigin(const Context& ctx);

// Where the project directory lies in its work tree: "" at the root,
// else the relative path with a trailing "/" ("app/").
std::string gitProjectPrefix(const Context& ctx);

// The branch HEAD names ("" when detached), and whether `branch` exists
// here or on origin (the current branch counts even before its first
// commit).
std::string gitCurrentBranch(const Context& ctx);
bool gitBranchExists(const Context& ctx, const std::string& branch);

}  // namespace dz::commands::cicd
