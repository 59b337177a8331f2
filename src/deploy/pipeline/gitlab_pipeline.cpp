/*
 * Renders a GitLab job as text, assembled line by line. renderGitLabPipeline checks the image
 * against the registry host and resolves the trigger before it writes anything, then adds runner
 * tags, rules and the shell script from jobScript. gitlabRunner prepares the runner record that a
 * workflow carries into it.
 */
#include "deploy/pipeline/gitlab_pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "deploy/pipeline/secret_names.hpp"
#include "deploy/pipeline/validate.hpp"
#include "deploy/pipeline/workflow.hpp"
#include "deploy/pipeline/yaml_text.hpp"

namespace dz::deploy {

namespace {

// The branch is quoted here as a string literal of the rule expression; renderGitLabPipeline
// quotes the whole rule again for YAML. An empty result means that no rule is added besides the
// web one.
std::string triggerRule(const CICDWorkflow& wf) {
  const std::string& id = wf.Trigger.ID;
  if (id.empty() || id == "push")
    return "$CI_PIPELINE_SOURCE == \"push\" && $CI_COMMIT_BRANCH == " +
           yamlString(wf.Branch.empty() ? "main" : wf.Branch);
  if (id == "tags") return "$CI_PIPELINE_SOURCE == \"push\" && $CI_COMMIT_TAG";
  if (id == "manual") return "";  // started from the web only
  throw Error(fmt::format("unsupported GitLab trigger {}", quote(id)));
}

// The job's shell script. Only checked image names, the quoted registry
// host and fixed text appear in it; the pull endpoint and credentials
// come from project variables at run time.
std::string jobScript(const CICDWorkflow& wf, const std::string& registryHost) {
  const bool native = wf.Registry.Native;
  std::string s;
  s += "set -eu\n";
  s += "apk add --no-cache curl jq\n";
  // ":-" so that, under "set -u", a missing variable reaches the check
  // below and its message instead of the shell's own.
  s += "export PULL_ENDPOINT=\"${" + cicdPullEndpointSecret(wf.Target) + ":-}\"\n";
  s += ": \"${PULL_ENDPOINT:?PULL_ENDPOINT is required}\"\n";
  s += "TAG_NAME=\"${VERSION:-${CI_COMMIT_TAG:-$CI_COMMIT_SHORT_SHA}}\"\n";
  // Plain sh patterns, since the Alpine-based job image brings no bash for a regular expression.
  // They refuse an empty tag, a bad first character and a bad character anywhere; patterns cannot
  // count, so the length is tested separately.
  s += "case \"$TAG_NAME\" in\n"
       "  ''|[!a-zA-Z0-9_]*|*[!a-zA-Z0-9_.-]*)\n"
       "    echo \"Invalid image tag\"\n"
       "    exit 1\n"
       "    ;;\n"
       "esac\n"
       "if [ \"${#TAG_NAME}\" -gt 128 ]; then\n"
       "  echo \"Invalid image tag\"\n"
       "  exit 1\n"
       "fi\n";
  // Contacts the Docker daemon first, so that under "set -e" an unreachable one ends the job
  // before login and builds.
  s += "docker info\n";
  s += fmt::format("printf '%s' \"${}\" | docker login {} -u \"${}\" --password-stdin\n",
                   native ? "CI_REGISTRY_PASSWORD" : "REGISTRY_TOKEN", workflowShellQuote(registryHost),
                   native ? "CI_REGISTRY_USER" : "REGISTRY_USER");
  // The tag is checked above; quoting it anyway keeps the script clean
  // for shell linters.
  for (const auto& cmd : cicdBuildCommands(wf.Plan, wf.Image, "\"$TAG_NAME\"")) s += cmd + "\n";
  s += "(\n" + workflowStartScript() + "\n)\n";
  s += workflowWaitScript();
  return s;
}

}  // namespace

CICDRunner gitlabRunner(std::string_view text) {
  // Returns no labels with Cloud set; renderGitLabPipeline then writes no tags line.
  if (trimSpace(text).empty() || text == "cloud") return {{}, true};
  CICDRunner r;
  for (const auto& part : split(text, ',')) {
    std::string tag = trimSpace(part);
    validateCICDRunnerLabel(tag);
    if (std::find(r.Labels.begin(), r.Labels.end(), tag) == r.Labels.end()) r.Labels.push_back(tag);
  }
  return r;
}

std::string renderGitLabPipeline(const CICDWorkflow& wf) {
  validateCICDImage(wf.Image);
  const std::string host = registryHostOf(wf.Image);
  // An empty registry host is accepted, and the login then uses the host taken from the image
  // name.
  if (!wf.Registry.Host.empty() && wf.Registry.Host != host) throw Error("registry hostname does not match image");
  const std::string rule = triggerRule(wf);

  std::string out;
  out += "# Needs a privileged Linux runner: the images are built with Docker-in-Docker.\n";
  out += "talvo-deploy:\n";
  out += "  image: docker:28-cli\n";
  out += "  services:\n    - name: docker:28-dind\n      alias: docker\n";
  // The host name in DOCKER_HOST must match the service alias above. The daemon writes its client
  // certificates below /certs, so the runner has to share that directory between both containers.
  out +=
      "  variables:\n"
      "    DOCKER_HOST: tcp://docker:2376\n"
      "    DOCKER_TLS_CERTDIR: /certs\n"
      "    DOCKER_TLS_VERIFY: \"1\"\n"
      "    DOCKER_CERT_PATH: /certs/client\n";
  out += "  timeout: 1h\n";
  // Labels alone decide this; Cloud is not read. Checking them again covers a runner record that
  // did not come from gitlabRunner.
  if (!wf.Runner.Labels.empty()) {
    std::vector<std::string> tags;
    for (const auto& t : wf.Runner.Labels) {
      validateCICDRunnerLabel(t);
      tags.push_back(yamlString(t));
    }
    out += "  tags: [" + join(tags, ", ") + "]\n";
  }
  out += "  rules:\n";
  out += "    - if: " + yamlString("$CI_PIPELINE_SOURCE == \"web\"") + "\n";
  if (!rule.empty()) out += "    - if: " + yamlString(rule) + "\n";
  out += "  script:\n    - |\n" + indentCICDScript(jobScript(wf, host), 8) + "\n";
  return out;
}

}  // namespace dz::deploy
