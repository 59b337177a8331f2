/*
 * Builds the text of an Actions workflow and the shell commands inside it. renderActionsWorkflow
 * turns a CICDWorkflow into WorkflowData, checking or quoting project values on the way, and
 * renderWorkflow fills in defaults and writes the YAML from top to bottom. The build steps come
 * from cicdBuildCommands, whose fixed order of four commands per image the step writers rely on.
 * When the job runs, one step sets TAG_NAME, later ones build and push with it, and the last two
 * start the pull and poll until it ends.
 */
#include "deploy/pipeline/workflow.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <filesystem>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "deploy/pipeline/secret_names.hpp"
#include "deploy/pipeline/validate.hpp"
#include "deploy/pipeline/yaml_text.hpp"

namespace dz::deploy {

namespace {

// The runner puts the tag in place of this text before the shell starts. The "Validate image tag"
// step must therefore stay ahead of the build steps.
constexpr std::string_view kTagExpr = "${{ env.TAG_NAME }}";

// Characters after which a shell word needs quoting.
constexpr std::string_view kShellSpecial = " \t\n'\"$`\\!*?[]{}();&|<>";

// The range 127 to 159 covers DEL and the C1 controls, among them U+0085, which YAML 1.1 takes as
// a line break.
bool hasControl(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    int cp = decodeRune(s, i);
    if ((cp >= 0 && cp <= 31) || (cp >= 127 && cp <= 159)) return true;
  }
  return false;
}

// A path from the project goes into a YAML block and a shell command: no
// line breaks or other control characters, and no "${{", which the
// runner would evaluate before the shell sees the line.
void checkBuildPath(std::string_view what, const std::string& value) {
  if (hasControl(value) || value.find("${{") != std::string::npos)
    throw Error(fmt::format("{} {} must not contain control characters or workflow expressions", what, quote(value)));
}

// Image names end up unquoted in YAML and shell (so that $IMAGE and
// ${{ ... }} expand); only registry name characters may appear.
void checkImageName(std::string_view what, const std::string& value) {
  static const RE2 re(R"([a-z0-9][a-z0-9._/:-]*)");
  if (!RE2::FullMatch(value, re)) throw Error(fmt::format("invalid {} {}", what, quote(value)));
}

// A command as a YAML value on the same line: plain when YAML reads it
// back unchanged, else a double-quoted scalar with the same text.
std::string yamlInline(const std::string& cmd) {
  // Each test catches text that YAML would read differently: ": " or a final colon makes a
  // mapping, " #" starts a comment, a trailing space is dropped, and a leading indicator begins
  // another kind of node. "docker push $IMAGE:latest" stays plain because no space follows its
  // colon.
  bool plain = !cmd.empty() && cmd.find(": ") == std::string::npos && cmd.find(" #") == std::string::npos &&
               cmd.back() != ':' && cmd.back() != ' ' &&
               std::string_view("-?:,[]{}#&*!|>'\"%@`").find(cmd[0]) == std::string_view::npos;
  return plain ? cmd : yamlString(cmd);
}

// Paths written with backslashes have to work in the job's bash shell: "docker\app" becomes
// "docker/app".
std::string forwardSlashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The result is pasted right after "on:", so each case begins with a line break. An empty trigger
// counts as push and an empty branch as main.
std::string triggerBlock(const CICDWorkflow& wf) {
  const std::string& id = wf.Trigger.ID;
  if (id == "release") return "\n  release:\n    types: [published]\n";
  if (id == "manual") return "\n";  // workflow_dispatch alone
  if (id.empty() || id == "push") {
    if (wf.Branch.empty() || wf.Branch == "main") return "\n  push:\n    branches: [ main ]\n";
    // Quoting keeps the branch a single entry of the list; a plain "a,b" would be read as two
    // branches.
    return "\n  push:\n    branches: [" + yamlString(wf.Branch) + "]\n";
  }
  throw Error(fmt::format("unsupported Actions trigger {}", quote(id)));
}

std::string runnerJSON(const std::vector<std::string>& labels) {
  // A single label becomes a JSON string and several become an array; YAML accepts both forms
  // after runs-on. The caller makes sure that there is at least one label.
  if (labels.size() == 1) return json::write(json::Value(labels.front()));
  json::Array a;
  for (const auto& l : labels) a.emplace_back(l);
  return json::write(json::Value(std::move(a)));
}

}  // namespace

WorkflowSettings githubWorkflowSettings() {
  // The permissions text is pasted as whole lines, so it carries the job's indentation itself.
  // "packages: write" is what lets GITHUB_TOKEN push images.
  return {"ghcr.io", "actions/checkout@v4", "    permissions:\n      contents: read\n      packages: write",
          "${{ secrets.GITHUB_TOKEN }}", "${{ github.actor }}"};
}

WorkflowSettings forgejoWorkflowSettings(const std::string& registryHost) {
  // The action is named by a full URL, so it is fetched from that host and not from the server's
  // default one. Empty permissions leave just a blank line in the job.
  return {registryHost, "https://" + std::string(hosts::kForgejoCode) + "/actions/checkout@v4", "",
          "${{ secrets.REGISTRY_TOKEN }}", "${{ secrets.REGISTRY_USER }}"};
}

// Nothing expands inside single quotes, and a single quote cannot be escaped there. Each one
// therefore closes the quoting, adds a double-quoted quote and opens it again: it's becomes
// 'it'"'"'s'. Empty text becomes '' so that it still counts as an argument.
std::string workflowShellQuote(std::string_view s) {
  if (s.empty()) return "''";
  if (s.find_first_of(kShellSpecial) == std::string_view::npos) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  return out + "'";
}

std::string workflowDockerBuildCommand(const std::string& ref, const std::string& context,
                                       const std::string& dockerfile) {
  // ref goes in unquoted so that $IMAGE and the tag expression expand, which leaves checking it to
  // the callers. The two paths are quoted.
  std::string cmd = "docker build --platform linux/amd64 -t " + ref;
  if (!dockerfile.empty()) cmd += " -f " + workflowShellQuote(forwardSlashes(dockerfile));
  std::string ctxPath = forwardSlashes(context);
  cmd += " " + workflowShellQuote(ctxPath.empty() ? "." : ctxPath);
  return cmd;
}

std::vector<std::string> cicdBuildCommands(const CICDPlan* plan, const std::string& image, const std::string& tagExpr) {
  std::vector<CICDImage> images;
  if (plan) images = plan->Images;
  // With no plan, or a plan without images, one unnamed image is built from the project root.
  if (images.empty()) images.push_back(CICDImage{"", "", ".", "", ""});
  const bool multi = plan && plan->Multi;
  std::vector<std::string> cmds;
  for (const auto& im : images) {
    std::string ref = image;
    // With Multi set, the image "ghcr.io/a/b" and the name "web" give the ref "ghcr.io/a/b-web".
    // Without Multi the name is ignored.
    if (multi && !im.Name.empty()) {
      checkImageName("image name", im.Name);
      ref += "-" + im.Name;
    }
    std::string context = !im.Context.empty() ? im.Context : !im.Dir.empty() ? im.Dir : ".";
    std::string dockerfile = forwardSlashes(im.Dockerfile);
    // Shell quoting would not be enough here, since the runner replaces expressions inside quotes
    // too.
    checkBuildPath("build context", context);
    checkBuildPath("Dockerfile path", dockerfile);
    // The order matters: the tag command needs the built image, and each push needs its tag to
    // exist. The step writers below also pick commands by their position.
    const std::string tagged = ref + ":" + tagExpr;
    cmds.push_back(workflowDockerBuildCommand(tagged, context, dockerfile));
    cmds.push_back("docker tag " + tagged + " " + ref + ":latest");
    cmds.push_back("docker push " + tagged);
    cmds.push_back("docker push " + ref + ":latest");
  }
  return cmds;
}

std::string singleWorkflowBuildPushSteps(const CICDImage& image) {
  // One image without Multi gives exactly four commands, one for each title, and $IMAGE is read
  // from the job's env block.
  CICDPlan one{false, {image}};
  auto cmds = cicdBuildCommands(&one, "$IMAGE", std::string(kTagExpr));
  const char* titles[] = {"Build", "Tag latest", "Push", "Push latest"};
  std::vector<std::string> steps;
  for (size_t i = 0; i < 4; ++i)
    steps.push_back(fmt::format("      - name: {}\n        run: {}", titles[i], yamlInline(cmds[i])));
  return join(steps, "\n");
}

std::string workflowBuildPushSteps(const CICDPlan* plan, const std::string& image) {
  if (plan && plan->Multi) {
    auto cmds = cicdBuildCommands(plan, image, std::string(kTagExpr));
    std::string out;
    // Image i owns the commands 4*i to 4*i+3, so the second image takes 4 to 7. This holds because
    // the commands come in the order of plan->Images.
    for (size_t i = 0; i < plan->Images.size(); ++i) {
      std::vector<std::string> four(cmds.begin() + static_cast<long>(4 * i),
                                    cmds.begin() + static_cast<long>(4 * i + 4));
      // Ten blanks put the commands two columns inside the run key, as a block scalar needs.
      out += "      - name: Build and push " + plan->Images[i].Name + "\n        run: |\n" +
             indentCICDScript(join(four, "\n"), 10) + "\n";
    }
    return out;
  }
  CICDImage first{"", "", ".", "", ""};
  // A plan without Multi builds its first image only.
  if (plan && !plan->Images.empty()) first = plan->Images.front();
  return singleWorkflowBuildPushSteps(first);
}

std::string renderActionsWorkflow(const CICDWorkflow& wf, const WorkflowSettings& settings) {
  WorkflowData d;
  d.TriggerBlock = triggerBlock(wf);
  // The target is free text and so the name is quoted. For the default target the name stays
  // empty, and renderWorkflow supplies one.
  if (!wf.Target.empty() && wf.Target != "default")
    d.WorkflowName = yamlString("Release of a new version (" + wf.Target + ")");
  d.PullEndpoint = "${{ secrets." + cicdPullEndpointSecret(wf.Target) + " }}";
  // This has to come before the image is used: it goes unquoted into the IMAGE line and, for a
  // Multi plan, into the build commands.
  checkImageName("image", wf.Image);
  d.BuildSteps = workflowBuildPushSteps(wf.Plan, wf.Image);
  d.Image = wf.Image;
  d.RunnerLabels = wf.Runner.Labels;
  d.Settings = settings;
  return renderWorkflow(std::move(d));
}

std::string renderWorkflow(WorkflowData d) {
  if (d.WorkflowName.empty()) d.WorkflowName = "Release of a new version";
  // An empty registry stands for settings that were not given, and the whole struct is replaced,
  // including other fields that were set.
  if (d.Settings.Registry.empty()) d.Settings = githubWorkflowSettings();
  std::vector<std::string> labels = d.RunnerLabels;
  // RunnerLabels win over Runner, and Runner over the default. After this, d.Runner holds the JSON
  // text for runs-on and no longer a plain label.
  if (labels.empty()) labels.push_back(d.Runner.empty() ? "ubuntu-latest" : d.Runner);
  for (const auto& l : labels) validateCICDRunnerLabel(l);
  d.Runner = runnerJSON(labels);
  const std::string start = indentCICDScript(workflowStartScript(), 10);
  const std::string wait = indentCICDScript(workflowWaitScript(), 10);
  const WorkflowSettings& s = d.Settings;

  std::string out;
  out += "name: " + d.WorkflowName + "\n\n";
  out += "# Builds the images, pushes them to the registry and redeploys the Talvo stack.\n";
  out += "on:" + d.TriggerBlock + "\n";
  out += "  # A run can always be started by hand.\n";
  out +=
      "  workflow_dispatch:\n"
      "    inputs:\n"
      "      version:\n"
      "        description: 'Version to release'\n"
      "        required: true\n"
      "        default: 'latest'\n"
      "        type: string\n\n";
  out += "jobs:\n  deploy:\n    runs-on: " + d.Runner + "\n";
  out += "    defaults:\n      run:\n        shell: bash\n";
  out += s.Permissions + "\n";
  out += "    env:\n";
  out += "      # The image name comes from the repository path.\n";
  out += "      IMAGE: " + d.Image + "\n";
  out += "      # Tells Talvo to pull the new images and restart the stack.\n";
  out += "      PULL_ENDPOINT: " + d.PullEndpoint + "\n";
  out += "    steps:\n";
  out += "      - uses: " + s.Checkout + "\n\n";
  out += "      # Stop early when the repository secret is missing.\n";
  // A secret that does not exist expands to an empty string, which is what this step tests for.
  out += "      - name: Test that PULL_ENDPOINT is set\n";
  out += "        run: test -n \"$PULL_ENDPOINT\" || { echo \"Secret PULL_ENDPOINT is not set!\"; exit 1; }\n\n";
  out += "      # A push is tagged with the short commit hash.\n";
  out += "      - name: Get image tag on push\n";
  // The three conditions exclude one another, so one tag step runs per event. A value written to
  // GITHUB_ENV is seen by later steps only, so the tag is checked in a step of its own.
  out += "        if: github.event_name == 'push'\n";
  out += "        run: echo \"TAG_NAME=${GITHUB_SHA:0:7}\" >> $GITHUB_ENV\n";
  out += "      # A release is tagged with its Git tag.\n";
  out += "      - name: Get image tag on release\n";
  out += "        if: github.event_name == 'release'\n";
  // The shell strips the prefix: "refs/tags/v1.2" becomes "v1.2".
  out += "        run: echo \"TAG_NAME=${GITHUB_REF#refs/tags/}\" >> $GITHUB_ENV\n";
  out += "      # A manual run is tagged with the version it was given.\n";
  out += "      - name: Get image tag on workflow_dispatch\n";
  out += "        if: github.event_name == 'workflow_dispatch'\n";
  out += "        env:\n";
  // The typed version reaches the shell as the value of a variable; written into the run line
  // directly, it would become part of the script.
  out += "          INPUT_VERSION: ${{ github.event.inputs.version }}\n";
  out += "        run: echo \"TAG_NAME=$INPUT_VERSION\" >> \"$GITHUB_ENV\"\n\n";
  out += "      - name: Validate image tag\n";
  out += "        run: |\n";
  // A Docker tag has 1 to 128 characters and does not begin with a dot or dash. A Git tag such as
  // "release/1.0" ends the job here because of its slash.
  out +=
      "          [[ \"$TAG_NAME\" =~ ^[a-zA-Z0-9_][a-zA-Z0-9_.-]{0,127}$ ]] || { echo \"Invalid image tag\"; exit 1; "
      "}\n\n";
  out += "      # Shows what is about to be built.\n";
  out += "      - name: Debug info\n";
  out += "        run: |\n";
  out += "          echo \"Username: ${{ github.actor }}\"\n";
  out += "          echo \"Image: $IMAGE\"\n";
  out += "          echo \"Image tag: ${{ env.TAG_NAME }}\"\n\n";
  out += "      - name: Log in to registry\n";
  out += "        env:\n";
  out += "          REGISTRY_TOKEN: " + s.Token + "\n";
  out += "          REGISTRY_USER: " + s.User + "\n";
  // The token is piped in, which keeps it out of docker's argument list.
  out += "        run: printf '%s' \"$REGISTRY_TOKEN\" | docker login " + s.Registry +
         " -u \"$REGISTRY_USER\" --password-stdin\n\n";
  out += d.BuildSteps + "\n\n";
  out += "      # Tell Talvo to pull the new image and restart the stack.\n";
  out += "      - name: Start Talvo Pull+Up\n";
  out += "        run: |\n" + start + "\n\n";
  out += "      - name: Wait for Talvo deployment\n";
  // The same length as the wait script's own deadline of 900 seconds.
  out += "        timeout-minutes: 15\n";
  out += "        run: |\n" + wait + "\n";
  return out;
}

// curl runs without --fail, so an HTTP error still leaves its body in the file and the message can
// be shown. A missing status reads as empty text and ends in the last case. The answer 409 with
// "running" counts as success, because the wait step can follow the job that is already under way.
std::string workflowStartScript() {
  return R"sh(set -eu
response_file="$(mktemp)"
trap 'rm -f "$response_file"' EXIT
if ! http_code="$(curl --silent --show-error --connect-timeout 30 --max-time 60 --output "$response_file" --write-out '%{http_code}' "$PULL_ENDPOINT")"; then
  echo "Could not start Pull+Up."
  exit 1
fi
if ! status="$(jq -r '.status // empty' "$response_file")"; then
  echo "Pull+Up start endpoint returned invalid JSON."
  exit 1
fi
case "$http_code:$status" in
  200:running|202:running)
    echo "Pull+Up started."
    ;;
  409:running)
    echo "A Pull+Up job is already running. Waiting for it to finish."
    ;;
  *)
    message="$(jq -r '.message // "Pull+Up could not be started."' "$response_file")"
    printf 'Pull+Up could not be started: %s\n' "$message"
    exit 1
    ;;
esac)sh";
}

// Removing a final slash first avoids "//status" when the endpoint ends in one. The script asks
// again 10 seconds after each "running" and exits 0 only on "succeeded"; a failed request ends it
// at once, without another try. The deadline is tested between requests, so the last one may run
// past it. When an error body is not JSON, the echo after jq supplies the message.
std::string workflowWaitScript() {
  return R"sh(set -eu
status_endpoint="${PULL_ENDPOINT%/}/status"
deadline=$(( $(date +%s) + 900 ))
response_file="$(mktemp)"
trap 'rm -f "$response_file"' EXIT
while [ "$(date +%s)" -lt "$deadline" ]; do
  if ! http_code="$(curl --silent --show-error --connect-timeout 30 --max-time 60 --output "$response_file" --write-out '%{http_code}' "$status_endpoint")"; then
    echo "Could not retrieve Pull+Up status."
    exit 1
  fi
  if [ "$http_code" != "200" ]; then
    message="$(jq -r '.message // "Pull+Up status could not be retrieved."' "$response_file" 2>/dev/null || echo "Pull+Up status could not be retrieved.")"
    printf 'Pull+Up status request failed: %s\n' "$message"
    exit 1
  fi
  if ! status="$(jq -r '.status // empty' "$response_file")"; then
    echo "Pull+Up status endpoint returned invalid JSON."
    exit 1
  fi
  message="$(jq -r '.message // "Pull+Up status updated."' "$response_file")"
  case "$status" in
    running)
      printf '%s\n' "$message"
      sleep 10
      ;;
    succeeded)
      printf '%s\n' "$message"
      exit 0
      ;;
    failed|timed_out)
      printf '%s\n' "$message"
      echo "--- STDOUT ---"
      jq -r '.compose_result.stdout // ""' "$response_file"
      echo "--- STDERR ---"
      jq -r '.compose_result.stderr // ""' "$response_file"
      echo "--- ERROR ---"
      jq -r '.compose_error // ""' "$response_file"
      exit 1
      ;;
    *)
      printf 'Pull+Up returned an unexpected status: %s\n' "$status"
      exit 1
      ;;
  esac
done
echo "Pull+Up did not finish within 15 minutes."
exit 1)sh";
}

std::string actionsWorkflowPath(const std::string& dir, const std::string& target) {
  // An empty target means the default one, as in renderActionsWorkflow.
  std::string name =
      target.empty() || target == "default" ? "release.yml" : "release-" + cicdTargetSuffix(target) + ".yml";
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace dz::deploy
