#include "commands/cicd/project_files.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/atomic_file.hpp"
#include "base/strings.hpp"
#include "commands/common/compose.hpp"
#include "term/color.hpp"
#include "term/errors.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"

namespace dz::commands::cicd {

namespace {

// One line of the file without its line feed; a CR before it is kept
// aside so CRLF files stay CRLF.
struct Line {
  std::string text;
  bool cr = false;
};

std::vector<Line> splitFile(const std::string& content) {
  std::vector<Line> lines;
  for (auto& part : split(content, '\n')) {
    Line l{part, false};
    if (!l.text.empty() && l.text.back() == '\r') {
      l.text.pop_back();
      l.cr = true;
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

std::string joinFile(const std::vector<Line>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i].text;
    if (lines[i].cr) out += '\r';
  }
  return out;
}

const RE2& placeholderLine() {
  static const RE2 re(R"((\s*image:\s*)app(?::[a-zA-Z0-9._-]*)?\s*)");
  return re;
}

std::string composePath(const Context& ctx) { return ctx.resolve(kComposeFileName).string(); }

std::string readCompose(const Context& ctx) {
  try {
    return readFile(composePath(ctx));
  } catch (...) {
    rethrowWithContext(fmt::format("read {}", kComposeFileName));
  }
}

void writeCompose(const Context& ctx, const std::string& content) {
  AtomicWriteOptions o;
  o.keepExistingMode = true;
  try {
    writeFileAtomic(composePath(ctx), content, o);
  } catch (...) {
    rethrowWithContext(fmt::format("write {}", kComposeFileName));
  }
}

bool hasPlaceholder(const std::string& content) {
  for (const auto& l : splitFile(content))
    if (RE2::FullMatch(l.text, placeholderLine())) return true;
  return false;
}

std::string stripQuotes(std::string_view v) {
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return std::string(v);
}

bool declined(const std::string& answer) { return answer == "n" || answer == "N"; }

// Whether an image line names the registry image the pipeline pushes as
// latest.
bool namesPipelineImage(const std::string& content, const std::string& registryImage) {
  static const RE2 imageLine(R"((\s*image:\s*)(\S+)\s*)");
  for (const auto& l : splitFile(content)) {
    std::string prefix, raw;
    if (!RE2::FullMatch(l.text, imageLine, &prefix, &raw)) continue;
    std::string value = stripQuotes(raw);
    if (value == registryImage || value == registryImage + ":latest") return true;
  }
  return false;
}

}  // namespace

std::string setupCICDLocalImageBase(const plannedImage& image) { return image.Tag.substr(0, image.Tag.find(':')); }

CICDPlan cicdPlanOf(const buildPlan& plan) {
  CICDPlan out;
  out.Multi = plan.Mode == buildModeMulti;
  for (const auto& im : plan.Images) out.Images.push_back({im.Name, im.Tag, im.Context, im.Dockerfile, im.Dir});
  return out;
}

bool replaceLocalhostImage(const Context& ctx, const std::string& registryImage, bool noInput) {
  std::string content = readCompose(ctx);
  auto lines = splitFile(content);
  std::vector<size_t> matches;
  for (size_t i = 0; i < lines.size(); ++i)
    if (RE2::FullMatch(lines[i].text, placeholderLine())) matches.push_back(i);
  if (matches.empty()) return false;

  const std::string remote = registryImage + ":latest";
  if (!noInput) {
    auto& err = *ctx.err;
    err << fmt::format("\n{} {} references {} but CI/CD requires {}.\n", term::yellow("!"), kComposeFileName,
                       term::bold("app:latest"), term::bold(remote));
    err << "  Affected lines:\n";
    for (size_t i : matches) err << fmt::format("  line {}:  {}\n", i + 1, shownText(trimSpace(lines[i].text)));
    err << "\n";
    term::Promptf(ctx, fmt::format("Replace image reference(s) with {}? [Y/n] ", term::bold(remote)));
    if (declined(term::ReadLine(ctx))) {
      *ctx.out << fmt::format("    {} Skipped — update {} manually before pushing\n", term::skipLabel(),
                              kComposeFileName);
      return false;
    }
  }
  for (size_t i : matches) {
    std::string prefix;
    RE2::FullMatch(lines[i].text, placeholderLine(), &prefix);
    lines[i].text = prefix + remote;
  }
  writeCompose(ctx, joinFile(lines));
  *ctx.out << fmt::format("    {} Updated image reference in {}\n", term::okLabel(), kComposeFileName);
  return true;
}

bool replaceMultiImageReferences(const Context& ctx, const buildPlan& plan, const std::string& registryImage,
                                 bool noInput) {
  auto lines = splitFile(readCompose(ctx));
  struct Planned {
    std::string local, remote;
    bool found = false;
  };
  std::vector<Planned> planned;
  for (const auto& im : plan.Images)
    planned.push_back(
        {setupCICDLocalImageBase(im), registryImage + (im.Name.empty() ? "" : "-" + im.Name) + ":latest", false});

  static const RE2 imageLine(R"((\s*image:\s*)(\S+)\s*)");
  std::vector<std::pair<size_t, std::string>> replacements;  // line, new text
  std::vector<std::string> shown;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string prefix, raw;
    if (!RE2::FullMatch(lines[i].text, imageLine, &prefix, &raw)) continue;
    std::string value = stripQuotes(raw);
    for (auto& p : planned) {
      if (value == p.remote) {
        p.found = true;
        break;
      }
      if (value == p.local || startsWith(value, p.local + ":")) {
        p.found = true;
        replacements.emplace_back(i, prefix + p.remote);
        shown.push_back(fmt::format("line {}:  {} -> {}", i + 1, shownText(raw), p.remote));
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
                    kComposeFileName, join(missing, "\n  - ")));
  if (replacements.empty()) return false;

  if (!noInput) {
    auto& err = *ctx.err;
    err << fmt::format("\n{} {} references local multi-image tags but CI/CD requires registry images.\n",
                       term::yellow("!"), kComposeFileName);
    err << "  Affected lines:\n";
    for (const auto& s : shown) err << "  " << s << "\n";
    err << "\n";
    term::Promptf(ctx, "Replace image references with registry images? [Y/n] ");
    if (declined(term::ReadLine(ctx)))
      throw Error(
          fmt::format("{} still references local app-* images but CI/CD requires registry images", kComposeFileName));
  }
  for (const auto& [i, text] : replacements) lines[i].text = text;
  writeCompose(ctx, joinFile(lines));
  *ctx.out << fmt::format("    {} Updated image references in {}\n", term::okLabel(), kComposeFileName);
  return true;
}

void pointAppServiceAtPipelineImage(const Context& ctx, const std::string& registryImage, bool noInput) {
  const std::string content = readCompose(ctx);
  if (namesPipelineImage(content, registryImage)) return;
  const std::string remote = registryImage + ":latest";
  std::vector<std::string> building;
  for (const auto& s : parseComposeServices(content))
    if (serviceHasBuildDirective(content, s)) building.push_back(s);
  if (building.size() != 1)
    throw Error(
        fmt::format("{} names no image the pipeline pushes ({})\n  Set image: {} on the app service and re-run "
                    "dorezuze stacks setup-cicd",
                    kComposeFileName, remote, remote));
  const std::string& service = building.front();
  if (!noInput) {
    *ctx.err << fmt::format("\n{} {} service {} is built here, but CI/CD deploys {}.\n", term::yellow("!"),
                            kComposeFileName, shownText(quote(service)), term::bold(remote));
    term::Promptf(ctx, fmt::format("Point service {} at {}? [Y/n] ", shownText(quote(service)), term::bold(remote)));
    if (declined(term::ReadLine(ctx)))
      throw Error(fmt::format("{} service {} does not use {}, which CI/CD deploys", kComposeFileName,
                              shownText(quote(service)), remote));
  }
  std::string patched = withContext(fmt::format("patch {}", kComposeFileName),
                                    [&] { return patchServiceImage(content, service, remote); });
  writeCompose(ctx, patched);
  *ctx.out << fmt::format("    {} Updated {}: service {} now uses {}\n", term::okLabel(), kComposeFileName,
                          shownText(quote(service)), remote);
}

PreparedProject prepareSetupCICDProjectFiles(const Context& ctx, state::State& target, const std::string& registryImage,
                                             const SetupCICDOpts& opts) {
  deployOptions o;
  o.Image = kDefaultImageTag;
  o.NoInput = opts.NoInput;
  auto resolved = resolveBuildPlan(ctx, target, o);
  if (!resolved.plan) throw NewPrettyError("Dockerfile not found", "run", "dorezuze stacks init");
  PreparedProject out{*resolved.plan, resolved.changed};

  ensureComposeFile(ctx, opts.NoInput);
  if (out.plan.Mode != buildModeMulti) {
    if (!replaceLocalhostImage(ctx, registryImage, opts.NoInput) && hasPlaceholder(readCompose(ctx)))
      throw Error(
          fmt::format("{} still references app:latest but CI/CD requires {}:latest\nUpdate the image "
                      "reference and re-run setup-cicd",
                      kComposeFileName, registryImage));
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

void printSetupCICDProjectSummary(const Context& ctx, const buildPlan& plan) {
  if (plan.Mode == buildModeMulti) {
    *ctx.out << fmt::format("    {} {} Dockerfile(s) and {} present\n", term::okLabel(), plan.Images.size(),
                            kComposeFileName);
  } else if (!plan.Images.empty() && !plan.Images.front().Dockerfile.empty()) {
    *ctx.out << fmt::format("    {} Dockerfile ({}) and {} present\n", term::okLabel(),
                            shownText(plan.Images.front().Dockerfile), kComposeFileName);
  } else {
    *ctx.out << fmt::format("    {} Dockerfile and docker-compose.talvo.yml present\n", term::okLabel());
  }
}

}  // namespace dz::commands::cicd
