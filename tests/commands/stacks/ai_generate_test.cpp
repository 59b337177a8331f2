// AI assistant detection, choice, prompts, the interactive run and the
// manual guidance.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "base/error.hpp"
#include "commands/stacks/ai_generate.hpp"
#include "support/temp_dir.hpp"

namespace dz::commands::stacks {
namespace {

using testing::TempDir;

// Records the programs started instead of starting them.
class RecordingProcesses : public Processes {
 public:
  // Keeps a copy of the spec and reports the preset exit code, so a test can play a failing tool
  // by setting exitCode before the run.
  ProcessResult run(const ProcessSpec& spec) override {
    specs.push_back(spec);
    ProcessResult r;
    r.exitCode = exitCode;
    return r;
  }
  std::vector<ProcessSpec> specs;
  int exitCode = 0;
};

// Each test gets a PATH that holds only its own temporary bin directory, so assistants installed
// on the host cannot change the result. Input, output and errors are string streams, and the
// project directory is a second temporary one.
class AIGenerate : public ::testing::Test {
 protected:
  AIGenerate() {
    std::filesystem::create_directories(bin.path());
    ctx.in = &in;
    ctx.out = &out;
    ctx.err = &err;
    ctx.env.set("PATH", bin.path().string());
    ctx.cwd = project.path();
    // The fixture keeps its own pointer to the recorder, which lets a test set exitCode and read
    // specs after the context has been handed out.
    ctx.processes = procs;
  }
  // Detection depends on the execute bit, so writing the script alone is not enough. The script's
  // content does not matter, as RecordingProcesses never starts it.
  void install(const std::string& name) {
    auto p = bin.write(name, "#!/bin/sh\nexit 0\n");
    ::chmod(p.c_str(), 0755);
  }
  // Replaces the whole input for the next run. The clear() is needed because an earlier run may
  // have read to the end, and the stream would then refuse to read the new text.
  void answer(const std::string& text) {
    in.str(text);
    in.clear();
  }

  TempDir bin;
  TempDir project;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  std::shared_ptr<RecordingProcesses> procs = std::make_shared<RecordingProcesses>();
  Context ctx;
};

// Installed as codex, antigravity, claude but found as claude, antigravity, codex: the result
// follows the tool table and not the order of installation. The second entry is listed under agy
// and is found through its other command name.
TEST_F(AIGenerate, DetectsInTableOrderAndTriesAliases) {
  install("codex");
  install("antigravity");
  install("claude");
  // Without the execute bit this file does not count as a tool, so three are found and not four.
  bin.write("gemini", "not executable");
  auto found = detectAITools(ctx);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].tool->name, "Claude Code (claude)");
  EXPECT_EQ(found[1].tool->name, "Google Antigravity (agy)");
  EXPECT_EQ(std::filesystem::path(found[1].command).filename(), "antigravity");
  EXPECT_EQ(found[2].tool->name, "Codex (codex)");
}

// With nothing to offer, no question is printed and noneFound tells the caller why nothing ran.
TEST_F(AIGenerate, NothingInstalledReportsNoneFound) {
  auto r = selectAndRunAITool(ctx, "p", "Generate", "Dockerfile");
  EXPECT_FALSE(r.ran);
  EXPECT_TRUE(r.noneFound);
  EXPECT_TRUE(procs->specs.empty());
  EXPECT_EQ(err.str(), "");
}

// Pressing Enter takes the capital N as the default. Here noneFound stays false, so a caller can
// tell a declined tool from a missing one.
TEST_F(AIGenerate, SingleToolAsksYesNoAndEmptyAnswerDeclines) {
  install("aider");
  answer("\n");
  auto r = selectAndRunAITool(ctx, "p", "Generate", "Dockerfile");
  EXPECT_FALSE(r.ran);
  EXPECT_FALSE(r.noneFound);
  EXPECT_EQ(err.str(), "Generate Dockerfile using Aider (aider)? [y/N] ");
  EXPECT_TRUE(procs->specs.empty());
}

TEST_F(AIGenerate, AntigravityAliasRunsWithPromptFlagInProjectDirectory) {
  install("antigravity");
  // Two lines are read: the Y accepts the tool, and the empty line answers the pause before
  // launch.
  answer("Y\n\n");
  auto r = selectAndRunAITool(ctx, "the prompt; rm -rf / $(x)", "Generate", "Dockerfile");
  EXPECT_TRUE(r.ran);
  ASSERT_EQ(procs->specs.size(), 1u);
  const auto& spec = procs->specs[0];
  ASSERT_EQ(spec.argv.size(), 3u);
  EXPECT_EQ(std::filesystem::path(spec.argv[0]).filename(), "antigravity");
  EXPECT_EQ(spec.argv[1], "-p");
  EXPECT_EQ(spec.argv[2], "the prompt; rm -rf / $(x)");  // one argument, no shell
  EXPECT_EQ(spec.cwd, project.path());
  // The prompt travels in argv alone: nothing is fed to standard input, and the tool's output is
  // not captured.
  EXPECT_FALSE(spec.captureStdout);
  EXPECT_FALSE(spec.input.has_value());
  EXPECT_NE(err.str().find("\n==> AI generation Launching Google Antigravity (agy)...\n"
                           "   The tool will be prompted to generate: Dockerfile\n"),
            std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("Press Enter to launch Google Antigravity (agy)...\n"), std::string::npos);
}

// The skip entry is numbered right after the last tool, so with two tools it is 3.
TEST_F(AIGenerate, SeveralToolsArePickedFromAListWithSkip) {
  install("claude");
  install("codex");
  answer("3\n");
  auto r = selectAndRunAITool(ctx, "p", "Generate", "Dockerfile");
  EXPECT_FALSE(r.ran);
  EXPECT_NE(err.str().find("Available AI tools:\n"
                           "  [1] Claude Code (claude)\n"
                           "  [2] Codex (codex)\n"
                           "  [3] Skip / create files manually\n"),
            std::string::npos)
      << err.str();

  // The 2 picks Codex and the empty line confirms the launch. The first round started nothing, so
  // exactly one spec is on record afterwards.
  answer("2\n\n");
  r = selectAndRunAITool(ctx, "p", "Generate", "Dockerfile");
  EXPECT_TRUE(r.ran);
  ASSERT_EQ(procs->specs.size(), 1u);
  EXPECT_EQ(std::filesystem::path(procs->specs[0].argv[0]).filename(), "codex");
  // Codex takes the prompt as a plain argument with no flag before it. The first element is
  // compared with itself because its path lies in a temporary directory; the check is about the
  // rest.
  EXPECT_EQ(procs->specs[0].argv, (std::vector<std::string>{procs->specs[0].argv[0], "p"}));
}

// A nonzero exit leads to a third question after the yes and the launch pause, so each full answer
// has three lines.
TEST_F(AIGenerate, FailedToolContinuesOrAborts) {
  install("opencode");
  procs->exitCode = 3;
  answer("y\n\nC\n");
  auto r = selectAndRunAITool(ctx, "p", "Refine", "a refined docker-compose.talvo.yml");
  // Choosing to continue still counts as a run, although the tool exited with 3.
  EXPECT_TRUE(r.ran);
  // OpenCode is started through its run subcommand, which comes before the prompt.
  EXPECT_EQ(procs->specs[0].argv[1], "run");
  EXPECT_NE(err.str().find("\n! AI tool exited with an error: exit status 3\n"
                           "   The tool may have partially generated files, or it may have been cancelled.\n\n"
                           "How would you like to proceed? [C]ontinue / [A]bort: "),
            std::string::npos)
      << err.str();

  // Three ways not to continue: an explicit A, an empty line, which also aborts, and input that
  // ends before the third question, which has its own error.
  for (const char* reply : {"y\n\nA\n", "y\n\n\n", "y\n\n"}) {
    answer(reply);
    try {
      selectAndRunAITool(ctx, "p", "Generate", "Dockerfile");
      // ADD_FAILURE lets the loop go on to the remaining replies, where FAIL would leave the test.
      ADD_FAILURE() << "no error for " << reply;
    } catch (const Error& e) {
      if (std::string(reply) == "y\n\n")
        EXPECT_NE(std::string(e.what()).find("standard input ended"), std::string::npos) << e.what();
      else
        EXPECT_STREQ(e.what(), "aborted after AI tool error");
    }
  }
}

// An empty line is an answer and declines, but no line at all is an error. The message quotes the
// question, so a user running without a terminal can see what was left unanswered.
TEST_F(AIGenerate, QuestionAtEndOfInputIsAClearError) {
  install("gemini");
  answer("");
  try {
    selectAndRunAITool(ctx, "p", "Generate", "Dockerfile");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("no answer to \"Generate Dockerfile using Gemini CLI (gemini)? [y/N]\""),
              std::string::npos)
        << e.what();
  }
}

// The two flags say whether the Dockerfile and the compose file are still needed. Calling rfind
// with position 0 tests for a prefix: it yields 0 only if the prompt starts with the text.
TEST_F(AIGenerate, SingleImagePromptOpeningsByNeeds) {
  const std::string tail = " for this project so it can be deployed to Talvo.\n";
  EXPECT_EQ(buildTalvoPrompt(ctx, true, true, {"app"}, "")
                .rfind("Generate a Dockerfile and docker-compose.talvo.yml" + tail, 0),
            0u);
  EXPECT_EQ(
      buildSingleImagePrompt(true, false)
          .rfind("Generate only a Dockerfile (docker-compose.talvo.yml already exists, do not modify it)" + tail, 0),
      0u);
  std::string composeOnly = buildSingleImagePrompt(false, true);
  EXPECT_EQ(composeOnly.rfind(
                "Generate only a docker-compose.talvo.yml (Dockerfile already exists, do not modify it)" + tail, 0),
            0u);
  // These rules must be in the prompt even when the Dockerfile already exists and only the compose
  // file is asked for.
  for (const char* rule : {"app:latest", "restart: unless-stopped", "80:8080", "linux/amd64", "linux/arm64", "./data",
                           "image: postgres", "Generate only the missing files listed above"})
    EXPECT_NE(composeOnly.find(rule), std::string::npos) << rule;
}

// Two services switch buildTalvoPrompt to the monorepo text, in which each service gets an image
// named app-<service>:latest.
TEST_F(AIGenerate, MultiImagePromptMarksOnlyTheFrontend) {
  std::string p = buildTalvoPrompt(ctx, false, false, {"api", "web"}, "web");
  EXPECT_EQ(p.rfind("This project is a monorepo with multiple Dockerfiles in subdirectories. "
                    "dorezuze will build one image per sub-project. No docker-compose.talvo.yml exists yet.",
                    0),
            0u);
  EXPECT_NE(p.find("  - app-api:latest  (service name: api)\n"), std::string::npos) << p;
  EXPECT_NE(p.find("  - app-web:latest  (service name: web)  [FRONTEND - must publish port 80]\n"), std::string::npos);
  EXPECT_NE(p.find("- The service named \"web\" is the frontend. It MUST publish host port 80, e.g. \"80:8080\". "
                   "No other service may publish host port 80.\n"),
            std::string::npos);
  // The first and the last occurrence are at the same place, so the marker appears once.
  EXPECT_EQ(p.find("[FRONTEND"), p.rfind("[FRONTEND"));  // only once

  // The wording depends on whether the compose file is in the project directory: once it exists,
  // the prompt asks for a refinement instead of a new file.
  project.write("docker-compose.talvo.yml", "services: {}\n");
  std::string refine = buildMultiImagePrompt(ctx, {"api", "web"}, "");
  EXPECT_NE(refine.find("A stub docker-compose.talvo.yml has already been written containing one service per image. "
                        "Refine the stub for this project's actual needs.\n\n"),
            std::string::npos);
  // With an empty frontend name no service is singled out, and the general rule about port 80
  // takes the place of the named one.
  EXPECT_EQ(refine.find("FRONTEND"), std::string::npos);
  EXPECT_NE(refine.find("Exactly one service publishes host port 80"), std::string::npos);
}

TEST_F(AIGenerate, OfferNamesWhatIsMissing) {
  // One image and nothing missing: there is nothing to offer, so it returns false without
  // printing.
  EXPECT_FALSE(offerAIGeneration(ctx, false, false, {"app"}, ""));
  EXPECT_EQ(err.str(), "");
  // The missing file is announced, but no tool is installed yet, so no question follows and the
  // result is false.
  EXPECT_FALSE(offerAIGeneration(ctx, true, false, {}, ""));
  EXPECT_EQ(err.str(),
            "\n! Dockerfile is not found in the current directory.\n"
            "An AI coding assistant can generate them for this project.\n\n");
  err.str("");
  install("claude");
  answer("n\n");
  // Several services bring an offer even though neither file is missing, because the stub that was
  // written still needs refining. The answer n makes the result false.
  EXPECT_FALSE(offerAIGeneration(ctx, false, false, {"api", "web"}, "web"));
  EXPECT_EQ(err.str(),
            "\n! This is a multi-image (monorepo) project. A stub docker-compose.talvo.yml has been written.\n"
            "An AI coding assistant can refine it with environment variables, ports, and backing services.\n\n"
            "Refine a refined docker-compose.talvo.yml using Claude Code (claude)? [y/N] ");
}

// The flags select, in order, the Dockerfile advice, the compose advice with its example, and the
// list of agents. The closing line is printed in both cases.
TEST_F(AIGenerate, GuidanceWithAndWithoutAgentList) {
  printInitGuidance(ctx, false, true, false);
  EXPECT_EQ(err.str(),
            "\n"
            "  Create a docker-compose.talvo.yml referencing app:latest for your app service.\n"
            "\n"
            "  Example docker-compose.talvo.yml:\n"
            "\n"
            "    services:\n"
            "      app:\n"
            "        image: app:latest\n"
            "        restart: unless-stopped\n"
            "        ports:\n"
            "          - \"80:8080\"\n"
            "\nOnce files are ready, run dorezuze stacks init to continue.\n");
  err.str("");
  printInitGuidance(ctx, true, false, true);
  std::string g = err.str();
  EXPECT_EQ(g.rfind("\n  ✗  No AI coding assistant found on your PATH.\n\n"
                    "  Install one of the supported AI agents to generate the files automatically,\n"
                    "  or create them manually as shown below.\n\n"
                    "  Supported AI agents:\n"
                    "    Claude Code        https://",
                    0),
            0u)
      << g;
  // Each agent must stand further on than the one before, which fixes the order of the list and
  // not just its content.
  size_t last = 0;
  for (const char* agent :
       {"Claude Code", "OpenCode", "Gemini CLI", "Antigravity", "Cursor Agent", "OpenAI Codex", "Aider"}) {
    // The four spaces in front and the space after match an indented row of the list rather than a
    // mention in the prose.
    size_t at = g.find("    " + std::string(agent) + " ");
    ASSERT_NE(at, std::string::npos) << agent;
    EXPECT_GT(at, last) << agent;
    last = at;
  }
  // The line character takes several bytes in UTF-8, so the rule is built by appending a string 49
  // times; a fill with a single char could not hold it.
  std::string rule;
  for (int i = 0; i < 49; ++i) rule += "─";
  EXPECT_NE(g.find("  Once an agent is installed, run dorezuze stacks init again.\n\n  " + rule +
                   "\n  Or create the files manually:\n\n"
                   "  Create a Dockerfile that builds your application image.\n"
                   "\nOnce files are ready, run dorezuze stacks init to continue.\n"),
            std::string::npos)
      << g;
}

}  // namespace
}  // namespace dz::commands::stacks
