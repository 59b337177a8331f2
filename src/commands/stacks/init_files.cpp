// The file phase of `stacks init`: make sure the project has its
// Dockerfile (single-image mode) and docker-compose.talvo.yml, keeping,
// copying or regenerating existing files, and offering an AI assistant to
// write what is missing.
#include <fmt/format.h>

#include <filesystem>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"
#include "commands/common/compose_prompts.hpp"
#include "commands/common/plan_prompts.hpp"
#include "commands/stacks/ai_generate.hpp"
#include "commands/stacks/ask.hpp"
#include "commands/stacks/init.hpp"
#include "term/color.hpp"
#include "term/output.hpp"

namespace dz::commands::stacks {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDockerfile = "Dockerfile";
constexpr const char* kCompose = "docker-compose.talvo.yml";
constexpr const char* kPlainCompose = "docker-compose.yml";

// The error_code overload turns a failed lookup into false instead of an exception. A directory
// named Dockerfile does not count as a file here.
bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
// Accepts anything at the path, a directory included, unlike isFile; a lookup error again reads as
// absent.
bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// What the disk holds and what still has to be written. prepareProjectFiles fills it once,
// askAboutExisting may then flip the two "needed" flags by the user's answers, and those two alone
// decide whether generation runs.
struct FileFacts {
  bool multi = false;
  bool rootDockerfile = false;
  bool dockerfileNeeded = false;
  bool composeExists = false;
  bool composeNeeded = false;
  bool plainComposePresent = false;
};

// --no-input: existing files are kept only with --keep, and a plain
// docker-compose.yml is never migrated silently.
void checkUnattended(const FileFacts& f, const InitOptions& o) {
  // Collects every kept-or-not file first so that one error names them all, for example
  // "Dockerfile and docker-compose.talvo.yml already exist". In multi-image mode a root Dockerfile
  // plays no part and is left out.
  std::vector<std::string> existing;
  if (!f.multi && f.rootDockerfile) existing.emplace_back(kDockerfile);
  if (f.composeExists) existing.emplace_back(kCompose);
  if (!existing.empty() && !o.keep)
    throw Error(
        fmt::format("{} already exist; use --keep to preserve them or run without --no-input to decide what to do",
                    join(existing, " and ")));
  // Applies even with --keep: that flag covers files that exist, while here
  // docker-compose.talvo.yml is absent and would have to be made from the plain file.
  if (f.plainComposePresent)
    throw Error(fmt::format(
        "{} not found, but {} exists.\n  Copy it manually:  cp {} {}\n  Or run without --no-input to migrate "
        "interactively.",
        kCompose, kPlainCompose, kPlainCompose, kCompose));
}

// Reads the whole file before writing, and writes through the atomic helper, so a failed read
// creates nothing. The two try blocks are separate so the error says which of the two files was at
// fault.
void copyPlainCompose(const Context& ctx) {
  std::string content;
  try {
    content = readFile(ctx.resolve(kPlainCompose));
  } catch (...) {
    rethrowWithContext(fmt::format("read {}", kPlainCompose));
  }
  try {
    writeFileAtomic(ctx.resolve(kCompose), content);
  } catch (...) {
    rethrowWithContext(fmt::format("write {}", kCompose));
  }
  *ctx.out << fmt::format("    {} Copied {} → {}\n", term::okLabel(), kPlainCompose, kCompose);
}

// askSelect returns the index of the chosen entry, so the order of the choices matters: 0 keeps or
// copies, 1 regenerates. Changing the order of a list means changing the comparison next to it.
void askAboutExisting(const Context& ctx, FileFacts& f, const InitOptions& o) {
  auto& err = *ctx.err;
  const std::string bang = term::yellow("!");
  if (!f.multi && f.rootDockerfile && !o.keep) {
    err << fmt::format("\n{} Dockerfile already exists.\n", bang);
    if (askSelect(ctx, "What would you like to do?", {"Keep existing Dockerfile", "Regenerate with AI"}) == 1)
      f.dockerfileNeeded = true;
  }
  // Asked regardless of --keep. composeNeeded is already true here because
  // docker-compose.talvo.yml is missing, so choosing generation needs no assignment and only a
  // copy clears it.
  if (f.plainComposePresent) {
    err << fmt::format("\n{} {} not found, but {} exists.\n", bang, term::bold(kCompose), term::bold(kPlainCompose));
    size_t choice = askSelect(
        ctx, "What would you like to do?",
        {fmt::format("Copy {} → {} (original kept intact)", kPlainCompose, kCompose), "Generate a new one with AI"});
    if (choice == 0) {
      copyPlainCompose(ctx);
      f.composeNeeded = false;
    }
  } else if (f.composeExists && !o.keep) {
    // Here the flag starts out false, and only the answer to regenerate sets it.
    err << fmt::format("\n{} {} already exists.\n", bang, kCompose);
    if (askSelect(ctx, "What would you like to do?",
                  {"Keep existing docker-compose.talvo.yml", "Regenerate with AI"}) == 1)
      f.composeNeeded = true;
  }
}

// After an assistant wrote the files of a single-image project, the app
// service must use the image the push builds.
void checkGeneratedCompose(const Context& ctx, const InitOptions& o) {
  // Best effort: a file that is missing, unreadable or empty ends the check silently.
  std::string content;
  try {
    if (!readFileIfExists(ctx.resolve(kCompose), content)) return;
  } catch (const std::exception&) {
    return;
  }
  // This is a search over the raw text, not parsed YAML; a file holding app:latest anywhere skips
  // the fixer.
  if (content.empty() || content.find("app:latest") != std::string::npos) return;
  try {
    // A failure becomes a warning with manual advice, because the files are already written and
    // the stack phase can still go on.
    fixComposeForPush(ctx, o.noInput);
  } catch (const std::exception& e) {
    *ctx.err << fmt::format("\n{} Could not validate {}: {}\n", term::yellow("!"), kCompose, e.what());
    *ctx.err << "   Ensure the app service image is set to app:latest.\n";
  }
}

}  // namespace

bool prepareProjectFiles(const Context& ctx, state::State& target, const InitOptions& o) {
  deploy::deployOptions opts;
  opts.Image = "app:latest";
  opts.NoInput = o.noInput;
  opts.Dockerfile = o.dockerfile;
  opts.Single = o.single;
  opts.Multi = o.multi;
  opts.Frontend = o.frontend;
  // A changed plan reaches the file with the stack phase's next save.
  deploy::resolvedBuildPlan resolved = resolveBuildPlan(ctx, target, opts);
  const bool multi = resolved.plan && resolved.plan->Mode == deploy::buildModeMulti;

  FileFacts f;
  f.multi = multi;
  f.rootDockerfile = isFile(ctx.resolve(kDockerfile));
  f.dockerfileNeeded = !multi && !f.rootDockerfile;
  f.composeExists = pathExists(ctx.resolve(kCompose));
  f.composeNeeded = !f.composeExists;
  f.plainComposePresent = pathExists(ctx.resolve(kPlainCompose)) && !f.composeExists;

  if (o.noInput)
    checkUnattended(f, o);
  else
    askAboutExisting(ctx, f, o);

  if (!f.dockerfileNeeded && !f.composeNeeded) {
    *ctx.out << fmt::format("\n{} Files already present — skipping generation.\n", term::okLabel());
    return true;
  }

  std::vector<std::string> imageNames;
  std::string frontend;
  if (multi && f.composeNeeded) {
    std::string content;
    try {
      readFileIfExists(ctx.resolve(kCompose), content);
    } catch (const std::exception&) {
      content.clear();
    }
    frontend = resolveFrontend(ctx, *resolved.plan, target, content, opts).frontend;
    validateOrPatchComposeForMulti(ctx, *resolved.plan, frontend, o.noInput);
    for (const auto& img : resolved.plan->Images) imageNames.push_back(img.Name);
  }

  const std::string what = neededFilesText(f.dockerfileNeeded, f.composeNeeded);
  const std::string prompt = buildTalvoPrompt(ctx, f.dockerfileNeeded, f.composeNeeded, imageNames, frontend);
  if (o.disableAI) {
    printInitGuidance(ctx, f.dockerfileNeeded, f.composeNeeded, false);
    return false;
  }
  ctx.out->flush();
  *ctx.err << fmt::format("\n{} An AI coding assistant will generate {} for this project.\n\n", term::bold("==> Init"),
                          what);
  AIToolOutcome outcome;
  try {
    outcome = selectAndRunAITool(ctx, prompt, "Generate", what);
  } catch (...) {
    // Unattended runs skip the assistant with --disable-ai.
    if (!chainHas<EOFError>(std::current_exception())) throw;
    *ctx.err << '\n' << std::flush;  // ends the unanswered prompt line
    throw Error("standard input ended at the AI assistant offer; pass --disable-ai to skip it",
                std::current_exception());
  }
  if (!outcome.ran) {
    printInitGuidance(ctx, f.dockerfileNeeded, f.composeNeeded, outcome.noneFound);
    return false;
  }
  if (!multi) checkGeneratedCompose(ctx, o);
  return true;
}

}  // namespace dz::commands::stacks
