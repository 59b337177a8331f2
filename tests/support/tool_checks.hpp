#pragma once
// Small helpers of tests that check the program's output with outside
// tools (an independent YAML parser, bash, git) and the messages of what
// a call throws.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/json.hpp"
#include "base/process.hpp"

namespace dz::testing {

// An environment holding only the standard PATH.
Environment pathEnv();

// Runs `argv` with `input` on its standard input; both outputs captured.
ProcessResult runTool(std::vector<std::string> argv, const std::string& input, Environment env = pathEnv());

// Runs git with `args` in `dir`; fails the test when git fails.
void runGit(const std::filesystem::path& dir, const Environment& env, const std::vector<std::string>& args);

// The YAML read back by an independent parser, as JSON; fails the test
// (and gives null) when it does not parse.
json::Value parseYAML(const std::string& text);

// The value under the nested `keys`, or a null value.
const json::Value& at(const json::Value& v, std::initializer_list<std::string_view> keys);

// The message of what `f` throws, or "" when it returns.
std::string errorOf(const std::function<void()>& f);

}  // namespace dz::testing
