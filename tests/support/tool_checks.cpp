/*
 * Runs outside tools through runProcess and offers lookups for JSON values and exception messages.
 * runTool leaves the exit code to its caller, while runGit and parseYAML record a non-fatal
 * failure and let the test go on.
 */
#include "support/tool_checks.hpp"

#include <gtest/gtest.h>

#include <exception>

namespace dz::testing {

Environment pathEnv() {
  Environment e;
  e.set("PATH", "/usr/local/bin:/usr/bin:/bin");
  return e;
}

ProcessResult runTool(std::vector<std::string> argv, const std::string& input, Environment env) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.env = std::move(env);
  spec.input = input;
  spec.captureStdout = true;
  spec.captureStderr = true;
  return runProcess(spec);
}

void runGit(const std::filesystem::path& dir, const Environment& env, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = env;
  spec.cwd = dir;
  spec.captureStdout = true;
  spec.captureStderr = true;
  auto r = runProcess(spec);
  EXPECT_EQ(r.exitCode, 0) << "git " << ::testing::PrintToString(args) << ": " << r.err;
}

json::Value parseYAML(const std::string& text) {
  // default=str turns values JSON has no type for, such as a YAML date, into strings.
  auto r = runTool({"python3", "-c",
                    "import json,sys,yaml\n"
                    "print(json.dumps(yaml.safe_load(sys.stdin), default=str))"},
                   text);
  EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << text;
  return r.exitCode == 0 ? json::parse(r.out) : json::Value();
}

// The result refers into `v` or to the shared null, so `v` must outlive it. Without keys it is `v`
// itself.
const json::Value& at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  static const json::Value null;
  const json::Value* cur = &v;
  for (auto k : keys) {
    cur = cur->find(k);
    if (!cur) return null;
  }
  return *cur;
}

// An exception with an empty message looks like a normal return; one not derived from
// std::exception passes through.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace dz::testing
