/*
 * Renders a Bitbucket pipeline as text, assembled line by line rather than through a YAML library.
 * renderBitbucketPipeline checks that image and registry agree, then writes one step under a YAML
 * anchor and refers to it from the trigger section and the custom pipeline. The step's script
 * comes from deployScript, and its self-hosted runner labels from bitbucketRunnerLabels. Bad input
 * throws, so no partial text is returned.
 */
#include "deploy/pipeline/bitbucket_pipeline.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "deploy/pipeline/secret_names.hpp"
#include "deploy/pipeline/validate.hpp"
#include "deploy/pipeline/workflow.hpp"
#include "deploy/pipeline/yaml_text.hpp"

namespace dz::deploy {

namespace {

// The shell reference that the build commands tag with; quoted so that the
// tag stays one word whatever the variable holds.
constexpr const char* kTagExpr = "\"$TAG_NAME\"";

// The pipeline's one script: tag, registry login, builds, then the pull
// endpoint's start and wait scripts.
std::string deployScript(const CICDWorkflow& wf, const std::string& registryHost) {
  std::vector<std::string> lines;
  const std::string secret = cicdPullEndpointSecret(wf.Target);
  // A named target keeps its endpoint in its own variable.
  if (secret != "PULL_ENDPOINT") lines.push_back("export PULL_ENDPOINT=\"${" + secret + "}\"");
  // Comes after the export above: with "set -u" already on, an unset target variable would end the
  // script there instead of at the PULL_ENDPOINT check and its message.
  lines.push_back("set -eu");
  lines.push_back("command -v docker >/dev/null");
  lines.push_back("if ! command -v curl >/dev/null || ! command -v jq >/dev/null; then");
  lines.push_back("  apt-get update");
  lines.push_back("  apt-get install -y curl jq");
  lines.push_back("fi");
  lines.push_back(": \"${PULL_ENDPOINT:?PULL_ENDPOINT is required}\"");
  // The first non-empty value wins: VERSION, then the Git tag, then the first seven characters of
  // the commit. The custom pipeline declares VERSION with the default "latest", so an unedited
  // manual run tags "latest".
  lines.push_back("TAG_NAME=\"${VERSION:-${BITBUCKET_TAG:-${BITBUCKET_COMMIT:0:7}}}\"");
  // Stops before login and build unless the tag has 1 to 128 characters and starts with a letter,
  // digit or underscore; "v1.2" passes, ".v1" does not.
  lines.push_back(
      "[[ \"$TAG_NAME\" =~ ^[a-zA-Z0-9_][a-zA-Z0-9_.-]{0,127}$ ]] || { echo \"Invalid image tag\"; exit 1; }");
  const bool native = wf.Registry.Native;
  const std::string token = native ? "$BITBUCKET_PACKAGES_TOKEN" : "$REGISTRY_TOKEN";
  const std::string user = native ? "$BITBUCKET_PACKAGES_USERNAME" : "$REGISTRY_USER";
  lines.push_back("printf '%s' \"" + token + "\" | docker login " + workflowShellQuote(registryHost) + " -u \"" + user +
                  "\" --password-stdin");
  for (auto& cmd : cicdBuildCommands(wf.Plan, wf.Image, kTagExpr)) lines.push_back(std::move(cmd));
  // The parentheses open a subshell: variables set by the start script, or an exit in it, do not
  // reach the wait script's shell, while a failure still ends the job under "set -e".
  lines.push_back("(");
  lines.push_back(workflowStartScript());
  lines.push_back(")");
  lines.push_back(workflowWaitScript());
  return join(lines, "\n");
}

}  // namespace

// Blank entries are skipped, so {" gpu ", "", "gpu"} comes out as gpu, linux, self.hosted.
std::vector<std::string> bitbucketRunnerLabels(const std::vector<std::string>& labels) {
  static const RE2 allowed(R"([a-zA-Z0-9._-]+)");
  std::vector<std::string> out;
  for (const auto& raw : labels) {
    std::string label = trimSpace(raw);
    if (label.empty()) continue;
    validateCICDRunnerLabel(label);
    if (!RE2::FullMatch(label, allowed))
      throw Error("Bitbucket runner labels must contain only letters, numbers, dots, underscores and hyphens");
    if (std::find(out.begin(), out.end(), label) == out.end()) out.push_back(label);
  }
  // Has to run before the required labels are added below, or an empty list would pass as
  // self.hosted and linux.
  if (out.empty()) throw Error("runner labels are required");
  for (const char* other : {"linux.shell", "windows", "macos", "linux.arm64"})
    if (std::find(out.begin(), out.end(), other) != out.end())
      throw Error(
          "Bitbucket deployment currently requires an amd64 Linux Docker runner; select cloud or labels including "
          "linux");
  for (const char* needed : {"self.hosted", "linux"})
    if (std::find(out.begin(), out.end(), needed) == out.end()) out.push_back(needed);
  std::sort(out.begin(), out.end());
  return out;
}

std::string renderBitbucketPipeline(const CICDWorkflow& wf) {
  validateCICDImage(wf.Image);
  const std::string host = registryHostOf(wf.Image);
  const std::string registryHost = wf.Registry.Host.empty() ? host : wf.Registry.Host;
  if (registryHost != host) throw Error("registry hostname does not match image");

  std::string out;
  out += "image: atlassian/default-image:5\n\n";
  out += "definitions:\n";
  out += "  steps:\n";
  out += "    - step: &talvo-deploy\n";
  out += "        name: Build and deploy to Talvo\n";
  out += "        max-time: 60\n";
  // A JSON array is also a valid YAML flow sequence, so the labels need no YAML quoting of their
  // own.
  if (!wf.Runner.Cloud)
    out += "        runs-on: " + json::write(json::Value::strings(bitbucketRunnerLabels(wf.Runner.Labels))) + "\n";
  out += "        services:\n";
  out += "          - docker\n";
  out += "        script:\n";
  out += "          - |\n";
  // The script must sit deeper than its "- |" line, which starts at column 10, to stay inside the
  // block scalar.
  out += indentCICDScript(deployScript(wf, registryHost), 14) + "\n";
  out += "\npipelines:\n";
  const std::string& trigger = wf.Trigger.ID;
  if (trigger.empty() || trigger == "push") {
    out += "  branches:\n";
    out += "    " + yamlString(wf.Branch.empty() ? "main" : wf.Branch) + ":\n";
    out += "      - step: *talvo-deploy\n";
  } else if (trigger == "tags") {
    out += "  tags:\n";
    out += "    '*':\n";
    out += "      - step: *talvo-deploy\n";
  } else if (trigger != "manual") {  // manual: the custom pipeline alone
    throw Error(fmt::format("unsupported Bitbucket trigger {}", quote(trigger)));
  }
  // Written for each accepted trigger, so a deployment can also be started by hand.
  out += "  custom:\n";
  out += "    talvo-deploy:\n";
  out += "      - variables:\n";
  out += "          - name: VERSION\n";
  out += "            default: latest\n";
  out += "      - step: *talvo-deploy\n";
  return out;
}

}  // namespace dz::deploy
