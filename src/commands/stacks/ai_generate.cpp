#include "commands/stacks/ai_generate.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <filesystem>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"
#include "commands/stacks/ask.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"

namespace dz::commands::stacks {

namespace {

constexpr const char* kCompose = "docker-compose.talvo.yml";

std::vector<std::string> promptOnly(const std::string& prompt) { return {prompt}; }

// The home pages shown when no assistant is installed.
struct AgentLink {
  const char* name;
  const char* url;
};
constexpr AgentLink kAgentLinks[] = {
    {"Claude Code", "https://docs.anthropic.com/en/docs/claude-code"},
    {"OpenCode", "https://opencode.ai"},
    {"Gemini CLI", "https://github.com/google-gemini/gemini-cli"},
    {"Antigravity", "https://antigravity.google"},
    {"Cursor Agent", "https://cursor.com/cli"},
    {"OpenAI Codex", "https://github.com/openai/codex"},
    {"Aider", "https://aider.chat"},
};

// While the assistant owns the terminal, Ctrl+C is meant for it (users are
// told to leave it that way); this program ignores the signal meanwhile.
// Children get the default disposition back when they start.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldInt_);
    ::sigaction(SIGQUIT, &ignore, &oldQuit_);
  }
  ~IgnoreInterrupts() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
};

// Runs the tool with the terminal attached; the failure text, or empty.
std::string runTool(const Context& ctx, const AvailableAITool& chosen, const std::string& prompt) {
  ProcessSpec spec;
  spec.argv.push_back(chosen.command);
  for (auto& a : chosen.tool->buildArgs(prompt)) spec.argv.push_back(std::move(a));
  spec.env = ctx.env;
  spec.cwd = ctx.cwd;
  ctx.out->flush();
  ctx.err->flush();
  try {
    IgnoreInterrupts guard;
    ProcessResult r = ctx.processes->run(spec);
    if (r.exitCode != 0) return fmt::format("exit status {}", r.exitCode);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

bool composeHasContent(const Context& ctx) {
  std::string content;
  try {
    return readFileIfExists(ctx.resolve(kCompose), content) && !content.empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

const std::vector<AITool>& aiTools() {
  static const std::vector<AITool> tools = {
      {"Claude Code (claude)", "claude", {}, promptOnly},
      {"OpenCode (opencode)",
       "opencode",
       {},
       [](const std::string& p) {
         return std::vector<std::string>{"run", p};
       }},
      {"Gemini CLI (gemini)", "gemini", {}, promptOnly},
      {"Google Antigravity (agy)",
       "agy",
       {"antigravity"},
       [](const std::string& p) {
         return std::vector<std::string>{"-p", p};
       }},
      {"Cursor Agent (cursor-agent)", "cursor-agent", {"cursor"}, promptOnly},
      {"Codex (codex)", "codex", {}, promptOnly},
      {"Aider (aider)",
       "aider",
       {},
       [](const std::string& p) {
         return std::vector<std::string>{"--message", p};
       }},
  };
  return tools;
}

std::vector<AvailableAITool> detectAITools(const Context& ctx) {
  std::vector<AvailableAITool> found;
  for (const auto& tool : aiTools()) {
    std::vector<std::string> names{tool.bin};
    names.insert(names.end(), tool.aliases.begin(), tool.aliases.end());
    for (const auto& n : names) {
      if (auto path = lookPath(n, ctx.env)) {
        found.push_back({&tool, path->string()});
        break;
      }
    }
  }
  return found;
}

std::string neededFilesText(bool dockerfileNeeded, bool composeNeeded) {
  if (dockerfileNeeded && composeNeeded) return "Dockerfile and docker-compose.talvo.yml";
  return dockerfileNeeded ? "Dockerfile" : kCompose;
}

std::string buildSingleImagePrompt(bool dockerfileNeeded, bool composeNeeded) {
  std::string opening;
  if (dockerfileNeeded && composeNeeded)
    opening = "Generate a Dockerfile and docker-compose.talvo.yml";
  else if (dockerfileNeeded)
    opening = "Generate only a Dockerfile (docker-compose.talvo.yml already exists, do not modify it)";
  else
    opening = "Generate only a docker-compose.talvo.yml (Dockerfile already exists, do not modify it)";
  return opening +
         " for this project so it can be deployed to Talvo.\n"
         "\n"
         "Rules:\n"
         "- The app service image MUST always be \"app:latest\". Talvo loads the locally built image onto the "
         "stack over SSH with docker load, so the tag must match exactly.\n"
         "- The app may listen on any port, but host port 80 MUST be mapped to it (for example \"80:8080\"), "
         "because Talvo's reverse proxy expects the app on port 80.\n"
         "- Every service MUST have \"restart: unless-stopped\"; otherwise services do not start again after "
         "a reboot.\n"
         "- Backing services (PostgreSQL, MySQL, Redis and the like) go in as additional services with their "
         "standard public images. Only the app service uses \"app:latest\".\n"
         "- Persistent storage uses bind-mount volumes under the project directory (for example ./data mounted "
         "at /data).\n"
         "- The stack runs linux/amd64 images: leave the platform of the final build stage unspecified and "
         "never pin linux/arm64.\n"
         "- After writing the Dockerfile, test it with a linux/amd64 build (docker build --platform "
         "linux/amd64 .) and fix it until the build succeeds.\n"
         "\n"
         "Example docker-compose.talvo.yml:\n"
         "\n"
         "services:\n"
         "  app:\n"
         "    image: app:latest\n"
         "    restart: unless-stopped\n"
         "    ports:\n"
         "      - \"80:8080\"\n"
         "    environment:\n"
         "      PORT: \"8080\"\n"
         "      DATABASE_URL: postgres://app:app@db:5432/app\n"
         "    depends_on:\n"
         "      - db\n"
         "  db:\n"
         "    image: postgres:16\n"
         "    restart: unless-stopped\n"
         "    environment:\n"
         "      POSTGRES_USER: app\n"
         "      POSTGRES_PASSWORD: app\n"
         "      POSTGRES_DB: app\n"
         "    volumes:\n"
         "      - ./data/postgres:/var/lib/postgresql/data\n"
         "\n"
         "Generate only the missing files listed above, appropriate for this project.\n";
}

std::string buildMultiImagePrompt(const Context& ctx, const std::vector<std::string>& imageNames,
                                  const std::string& frontend) {
  std::string p =
      "This project is a monorepo with multiple Dockerfiles in subdirectories. "
      "dorezuze will build one image per sub-project. ";
  if (composeHasContent(ctx))
    p += "A stub docker-compose.talvo.yml has already been written containing one service per image. "
         "Refine the stub for this project's actual needs.\n\n";
  else
    p += "No docker-compose.talvo.yml exists yet. Generate one that wires the images together for this project.\n\n";
  p += "Required services and their images (do not change image tags):\n";
  for (const auto& name : imageNames)
    p += fmt::format("  - app-{}:latest  (service name: {}){}\n", name, name,
                     !frontend.empty() && name == frontend ? "  [FRONTEND - must publish port 80]" : "");
  p += "\nRules:\n";
  p += "- Keep each service's image exactly as listed (the app-<name>:latest form) and do not rename services.\n";
  p += "- dorezuze builds every image for linux/amd64, also on Apple Silicon, whatever a platform setting in "
       "the compose file says.\n";
  if (!frontend.empty())
    p += fmt::format(
        "- The service named {} is the frontend. It MUST publish host port 80, e.g. \"80:8080\". "
        "No other service may publish host port 80.\n",
        quote(frontend));
  else
    p += "- Exactly one service publishes host port 80 (e.g. \"80:8080\"); the others expose internal ports "
         "only.\n";
  p += "- Every service has \"restart: unless-stopped\".\n";
  p += "- Backing services (databases, caches, queues) go in as separate services with public images, wired "
       "with environment variables and depends_on.\n";
  p += "- Persistent storage uses bind mounts under ./data/<name>.\n";
  p += "- Do not change or delete the project's Dockerfiles, and do not create new Dockerfiles.\n";
  p += "\nOutput: a docker-compose.talvo.yml with every listed service and its exact image tag, plus "
       "environment, ports, depends_on and any backing services.\n";
  return p;
}

std::string buildTalvoPrompt(const Context& ctx, bool dockerfileNeeded, bool composeNeeded,
                             const std::vector<std::string>& imageNames, const std::string& frontend) {
  if (imageNames.size() > 1) return buildMultiImagePrompt(ctx, imageNames, frontend);
  return buildSingleImagePrompt(dockerfileNeeded, composeNeeded);
}

AIToolOutcome selectAndRunAITool(const Context& ctx, const std::string& prompt, const std::string& verb,
                                 const std::string& what) {
  auto available = detectAITools(ctx);
  if (available.empty()) return {false, true};
  auto& err = *ctx.err;

  AvailableAITool chosen;
  if (available.size() == 1) {
    chosen = available.front();
    std::string question = fmt::format("{} {} using {}? [y/N] ", verb, what, term::bold(chosen.tool->name));
    err << question << std::flush;
    std::string answer = askLine(ctx, question);
    if (!term::IsYes(answer, term::YesAnswers::ExactY)) return {};
  } else {
    std::vector<std::string> items;
    for (const auto& a : available) items.push_back(a.tool->name);
    items.emplace_back("Skip / create files manually");
    size_t choice = askSelect(ctx, "Available AI tools:", items);
    if (choice == available.size()) return {};
    chosen = available[choice];
  }

  const std::string name = term::bold(chosen.tool->name);
  err << fmt::format("\n{} Launching {}...\n", term::blue(term::bold("==> AI generation")), name);
  err << fmt::format("   The tool will be prompted to generate: {}\n", what);
  err << "   You will likely need to interact with the tool (for example approve access to this directory).\n";
  err << "   Once the file(s) are generated, you will likely need to exit the tool\n";
  err << "   manually (e.g. type 'exit' or press Ctrl+C) for deployment to continue.\n\n";
  std::string launch = fmt::format("Press Enter to launch {}...", name);
  err << launch << std::flush;
  askLine(ctx, launch);
  err << "\n";

  std::string failure = runTool(ctx, chosen, prompt);
  if (!failure.empty()) {
    err << fmt::format("\n{} AI tool exited with an error: {}\n", term::yellow("!"), failure);
    err << "   The tool may have partially generated files, or it may have been cancelled.\n\n";
    std::string question = "How would you like to proceed? [C]ontinue / [A]bort: ";
    err << question << std::flush;
    std::string answer = askLine(ctx, question);
    if (answer != "c" && answer != "C") throw Error("aborted after AI tool error");
  }
  return {true, false};
}

bool offerAIGeneration(const Context& ctx, bool dockerfileNeeded, bool composeNeeded,
                       const std::vector<std::string>& imageNames, const std::string& frontend) {
  const bool multi = imageNames.size() >= 2;
  if (!multi && !dockerfileNeeded && !composeNeeded) return false;
  auto& err = *ctx.err;
  std::string verb;
  std::string what;
  if (multi) {
    err << fmt::format("\n{} This is a multi-image (monorepo) project. A stub {} has been written.\n",
                       term::yellow("!"), kCompose);
    err << "An AI coding assistant can refine it with environment variables, ports, and backing services.\n\n";
    verb = "Refine";
    what = "a refined docker-compose.talvo.yml";
  } else {
    const char* missing = dockerfileNeeded && composeNeeded
                              ? "Dockerfile and docker-compose.talvo.yml are not found in the current directory."
                          : dockerfileNeeded ? "Dockerfile is not found in the current directory."
                                             : "docker-compose.talvo.yml is not found in the current directory.";
    err << fmt::format("\n{} {}\n", term::yellow("!"), missing);
    err << "An AI coding assistant can generate them for this project.\n\n";
    verb = "Generate";
    what = neededFilesText(dockerfileNeeded, composeNeeded);
  }
  std::string prompt = buildTalvoPrompt(ctx, dockerfileNeeded, composeNeeded, imageNames, frontend);
  return selectAndRunAITool(ctx, prompt, verb, what).ran;
}

void printInitGuidance(const Context& ctx, bool dockerfileNeeded, bool composeNeeded, bool noneFound) {
  auto& err = *ctx.err;
  const std::string initCmd = term::bold("dorezuze stacks init");
  err << "\n";
  if (noneFound) {
    err << fmt::format("  {}  {}\n", term::red(term::bold("✗")),
                       term::bold("No AI coding assistant found on your PATH."));
    err << "\n";
    err << "  Install one of the supported AI agents to generate the files automatically,\n";
    err << "  or create them manually as shown below.\n";
    err << "\n";
    err << fmt::format("  {}\n", term::bold("Supported AI agents:"));
    for (const auto& link : kAgentLinks) err << fmt::format("    {:<18} {}\n", link.name, term::cyan(link.url));
    err << "\n";
    err << fmt::format("  Once an agent is installed, run {} again.\n", initCmd);
    err << "\n";
    std::string rule;
    for (int i = 0; i < 49; ++i) rule += "─";
    err << "  " << term::dim(rule) << "\n";
    err << fmt::format("  {}\n\n", term::bold("Or create the files manually:"));
  }
  if (dockerfileNeeded) err << "  Create a Dockerfile that builds your application image.\n";
  if (composeNeeded) {
    err << "  Create a docker-compose.talvo.yml referencing app:latest for your app service.\n";
    err << "\n";
    err << fmt::format("  {}\n", term::bold("Example docker-compose.talvo.yml:"));
    err << "\n";
    err << "    services:\n"
           "      app:\n"
           "        image: app:latest\n"
           "        restart: unless-stopped\n"
           "        ports:\n"
           "          - \"80:8080\"\n";
  }
  err << fmt::format("\nOnce files are ready, run {} to continue.\n", initCmd);
}

}  // namespace dz::commands::stacks
