#include "commands/cicd/project_files.hpp"

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/strings.hpp"
#include "commands/common/compose_prompts.hpp"
#include "term/color.hpp"
#include "term/errors.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"
#include "term/visible.hpp"

namespace dz::commands::cicd {

namespace {

std::string composePath(const Context& ctx) { return ctx.resolve(deploy::kComposeFileName).string(); }

std::string readCompose(const Context& ctx) {
  try {
    return readFile(composePath(ctx));
  } catch (...) {
    rethrowWithContext(fmt::format("read {}", deploy::kComposeFileName));
  }
}

void writeCompose(const Context& ctx, const std::string& content) {
  try {
    deploy::writeComposeFile(ctx, deploy::kComposeFileName, content);
  } catch (...) {
    rethrowWithContext(fmt::format("write {}", deploy::kComposeFileName));
  }
}

// The "image: app[:tag]" lines of the content.
std::vector<deploy::imageLine> placeholderLines(const std::string& content) {
  std::vector<deploy::imageLine> found;
  for (auto& l : deploy::imageLines(content))
    if (deploy::isPlaceholderImage(l.value)) found.push_back(std::move(l));
  return found;
}

bool declined(const std::string& answer) { return answer == "n" || answer == "N"; }

// Whether an image line names the registry image the pipeline pushes as
// latest.
bool namesPipelineImage(const std::string& content, const std::string& registryImage) {
  for (const auto& l : deploy::imageLines(content)) {
    std::string value = deploy::unquotedImage(l.value);
    if (value == registryImage || value == registryImage + ":latest") return true;
  }
  return false;
}

}  // namespace

std::string setupCICDLocalImageBase(const deploy::plannedImage& image) {
  return image.Tag.substr(0, image.Tag.find(':'));
}

CICDPlan cicdPlanOf(const deploy::buildPlan& plan) {
  CICDPlan out;
  out.Multi = plan.Mode == deploy::buildModeMulti;
  for (const auto& im : plan.Images) out.Images.push_back({im.Name, im.Tag, im.Context, im.Dockerfile, im.Dir});
  return out;
}

bool replaceLocalhostImage(const Context& ctx, const std::string& registryImage, bool noInput) {
  std::string content = readCompose(ctx);
  auto matches = placeholderLines(content);
  if (matches.empty()) return false;

  const std::string remote = registryImage + ":latest";
  if (!noInput) {
    auto& err = *ctx.err;
    err << fmt::format("\n{} {} references {} but CI/CD requires {}.\n", term::yellow("!"), deploy::kComposeFileName,
                       term::bold("app:latest"), term::bold(remote));
    err << "  Affected lines:\n";
    for (const auto& l : matches)
      err << fmt::format("  line {}:  {}\n", l.index + 1, term::shownText(trimSpace(l.prefix + l.value)));
    err << "\n";
    term::Promptf(ctx, fmt::format("Replace image reference(s) with {}? [Y/n] ", term::bold(remote)));
    if (declined(term::ReadLine(ctx))) {
      *ctx.out << fmt::format("    {} Skipped — update {} manually before pushing\n", term::skipLabel(),
                              deploy::kComposeFileName);
      return false;
    }
  }
  for (auto& l : matches) l.value = remote;
  writeCompose(ctx, deploy::replaceImageLines(content, matches));
  *ctx.out << fmt::format("    {} Updated image reference in {}\n", term::okLabel(), deploy::kComposeFileName);
  return true;
}

bool replaceMultiImageReferences(const Context& ctx, const deploy::buildPlan& plan, const std::string& registryImage,
                                 bool noInput) {
  const std::string content = readCompose(ctx);
  struct Planned {
    std::string local, remote;
    bool found = false;
  };
  std::vector<Planned> planned;
  for (const auto& im : plan.Images)
    planned.push_back(
        {setupCICDLocalImageBase(im), registryImage + (im.Name.empty() ? "" : "-" + im.Name) + ":latest", false});

  std::vector<deploy::imageLine> replacements;
  std::vector<std::string> shown;
  for (const auto& line : deploy::imageLines(content)) {
    std::string value = deploy::unquotedImage(line.value);
    for (auto& p : planned) {
      if (value == p.remote) {
        p.found = true;
        break;
      }
      if (value == p.local || startsWith(value, p.local + ":")) {
        p.found = true;
        replacements.push_back({line.index, line.prefix, p.remote});
        shown.push_back(fmt::format("line {}:  {} -> {}", line.index + 1, term::shownText(line.value), p.remote));
        break;
      }
    }
  }
  std::vector<std::string> missing;
  for (const auto& p : planned)
    if (!p.found) missing.push_back(fmt::format("{}:latest or {}", p.local, p.remote));
  if (!missing.empty())
    throw Error(
        fmt::format("{} does not reference all planned CI/CD images:\n  - {}\nUpdate the image references "
                    "and re-run setup-cicd",
                    deploy::kComposeFileName, join(missing, "\n  - ")));
  if (replacements.empty()) return false;

  if (!noInput) {
    auto& err = *ctx.err;
    err << fmt::format("\n{} {} references local multi-image tags but CI/CD requires registry images.\n",
                       term::yellow("!"), deploy::kComposeFileName);
    err << "  Affected lines:\n";
    for (const auto& s : shown) err << "  " << s << "\n";
    err << "\n";
    term::Promptf(ctx, "Replace image references with registry images? [Y/n] ");
    if (declined(term::ReadLine(ctx)))
      throw Error(fmt::format("{} still references local app-* images but CI/CD requires registry images",
                              deploy::kComposeFileName));
  }
  writeCompose(ctx, deploy::replaceImageLines(content, replacements));
  *ctx.out << fmt::format("    {} Updated image references in {}\n", term::okLabel(), deploy::kComposeFileName);
  return true;
}

void pointAppServiceAtPipelineImage(const Context& ctx, const std::string& registryImage, bool noInput) {
  const std::string content = readCompose(ctx);
  if (namesPipelineImage(content, registryImage)) return;
  const std::string remote = registryImage + ":latest";
  std::vector<std::string> building;
  for (const auto& s : deploy::parseComposeServices(content))
    if (deploy::serviceHasBuildDirective(content, s)) building.push_back(s);
  if (building.size() != 1)
    throw Error(
        fmt::format("{} names no image the pipeline pushes ({})\n  Set image: {} on the app service and re-run "
                    "dorezuze stacks setup-cicd",
                    deploy::kComposeFileName, remote, remote));
  const std::string service = quote(building.front());
  if (!noInput) {
    *ctx.err << fmt::format("\n{} {} service {} is built here, but CI/CD deploys {}.\n", term::yellow("!"),
                            deploy::kComposeFileName, service, term::bold(remote));
    term::Promptf(ctx, fmt::format("Point service {} at {}? [Y/n] ", service, term::bold(remote)));
    if (declined(term::ReadLine(ctx)))
      throw Error(
          fmt::format("{} service {} does not use {}, which CI/CD deploys", deploy::kComposeFileName, service, remote));
  }
  std::string patched = withContext(fmt::format("patch {}", deploy::kComposeFileName),
                                    [&] { return deploy::patchServiceImage(content, building.front(), remote); });
  writeCompose(ctx, patched);
  *ctx.out << fmt::format("    {} Updated {}: service {} now uses {}\n", term::okLabel(), deploy::kComposeFileName,
                          service, remote);
}

PreparedProject prepareSetupCICDProjectFiles(const Context& ctx, state::State& target, const std::string& registryImage,
                                             const SetupCICDOpts& opts) {
  deploy::deployOptions o;
  o.Image = deploy::kDefaultImageTag;
  o.NoInput = opts.NoInput;
  auto resolved = resolveBuildPlan(ctx, target, o);
  if (!resolved.plan) throw NewPrettyError("Dockerfile not found", "run", "dorezuze stacks init");
  PreparedProject out{*resolved.plan, resolved.changed};

  ensureComposeFile(ctx, opts.NoInput);
  if (out.plan.Mode != deploy::buildModeMulti) {
    if (!replaceLocalhostImage(ctx, registryImage, opts.NoInput) && !placeholderLines(readCompose(ctx)).empty())
      throw Error(
          fmt::format("{} still references app:latest but CI/CD requires {}:latest\nUpdate the image "
                      "reference and re-run setup-cicd",
                      deploy::kComposeFileName, registryImage));
    pointAppServiceAtPipelineImage(ctx, registryImage, opts.NoInput);
    return out;
  }
  if (confirmBuildPlan(ctx, out.plan, &target, opts.NoInput)) out.targetChanged = true;
  std::string content;
  try {
    readFileIfExists(composePath(ctx), content);
  } catch (const std::exception&) {
    content.clear();  // unreadable counts as empty here
  }
  if (resolveFrontend(ctx, out.plan, target, content, o).changed) out.targetChanged = true;
  replaceMultiImageReferences(ctx, out.plan, registryImage, opts.NoInput);
  return out;
}

void printSetupCICDProjectSummary(const Context& ctx, const deploy::buildPlan& plan) {
  if (plan.Mode == deploy::buildModeMulti) {
    *ctx.out << fmt::format("    {} {} Dockerfile(s) and {} present\n", term::okLabel(), plan.Images.size(),
                            deploy::kComposeFileName);
  } else if (!plan.Images.empty() && !plan.Images.front().Dockerfile.empty()) {
    *ctx.out << fmt::format("    {} Dockerfile ({}) and {} present\n", term::okLabel(),
                            term::shownText(plan.Images.front().Dockerfile), deploy::kComposeFileName);
  } else {
    *ctx.out << fmt::format("    {} Dockerfile and docker-compose.talvo.yml present\n", term::okLabel());
  }
}

}  // namespace dz::commands::cicd
