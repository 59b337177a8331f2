#include "commands/common/compose_prompts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"
#include "deploy/compose.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"
#include "term/visible.hpp"

namespace dz::commands {

namespace {

std::string bang() { return term::yellow("!"); }
bool isNo(const std::string& answer) { return answer == "n" || answer == "N"; }

// Replacing a compose file: atomically, keeping its permissions.
void writeCompose(const Context& ctx, const std::string& name, std::string_view data) {
  deploy::writeComposeFile(ctx, name, data);
}

}  // namespace

void ensureComposeFile(const Context& ctx, bool noInput) {
  std::error_code ec;
  if (std::filesystem::exists(ctx.resolve(deploy::kComposeFileName), ec)) return;
  if (!std::filesystem::exists(ctx.resolve(deploy::kPlainComposeFileName), ec))
    throw Error(fmt::format("{} not found — run 'dorezuze stacks init' to generate one", deploy::kComposeFileName));
  if (noInput)
    throw Error(
        fmt::format("{} not found, but {} exists.\n  Run interactively (without --no-input) to migrate, or "
                    "copy it manually:\n    cp {} {}",
                    deploy::kComposeFileName, deploy::kPlainComposeFileName, deploy::kPlainComposeFileName,
                    deploy::kComposeFileName));
  term::Promptf(ctx, fmt::format("\n{} {} not found, but {} exists.\n", bang(), term::bold(deploy::kComposeFileName),
                                 term::bold(deploy::kPlainComposeFileName)));
  term::Promptf(ctx, fmt::format("Copy {} → {}? (original kept intact) [Y/n] ", deploy::kPlainComposeFileName,
                                 deploy::kComposeFileName));
  if (isNo(term::ReadLine(ctx)))
    throw Error(fmt::format("create {} and re-run, or copy manually:\n  cp {} {}", deploy::kComposeFileName,
                            deploy::kPlainComposeFileName, deploy::kComposeFileName));
  std::string data = withContext(fmt::format("read {}", deploy::kPlainComposeFileName),
                                 [&] { return readFile(ctx.resolve(deploy::kPlainComposeFileName)); });
  withContext(fmt::format("write {}", deploy::kComposeFileName),
              [&] { writeCompose(ctx, deploy::kComposeFileName, data); });
  *ctx.out << fmt::format("    {} Copied {} → {}\n", term::okLabel(), deploy::kPlainComposeFileName,
                          deploy::kComposeFileName);
}

void fixComposeForPush(const Context& ctx, bool noInput) {
  const std::string file = deploy::kComposeFileName;
  std::string content = readFile(ctx.resolve(file));
  auto services = deploy::parseComposeServices(content);
  if (services.empty())
    throw Error(fmt::format(
        "{0} does not reference app:latest\n  Set the image of your app service to app:latest in {0}, for example:\n\n"
        "    services:\n      app:\n        image: app:latest\n\n  Then re-run 'dorezuze stacks push'.\n"
        "  Or run 'dorezuze stacks init' to regenerate {0}.",
        file));
  std::string service;
  if (services.size() == 1) {
    service = services.front();
    if (!noInput) {
      term::Promptf(ctx, fmt::format("\n{} {} service {} does not use {}.\n", bang(), file, quote(service),
                                     term::bold(deploy::kDefaultImageTag)));
      term::Promptf(ctx, "Set it automatically? [Y/n] ");
      if (isNo(term::ReadLine(ctx)))
        throw Error(
            fmt::format("set the image of service {} to app:latest in {},\n  then re-run 'dorezuze stacks "
                        "push'.\n  Or run 'dorezuze stacks init' to regenerate {}.",
                        quote(service), file, file));
    }
  } else if (noInput) {
    std::vector<std::string> shown;
    for (const auto& s : services) shown.push_back(term::shownText(s));
    throw Error(
        fmt::format("{} does not reference app:latest and has multiple services ({})\n  Set image: app:latest "
                    "on the app service and re-run, or omit --no-input to be prompted.\n  Or run 'dorezuze "
                    "stacks init' to regenerate {}.",
                    file, join(shown, ", "), file));
  } else {
    term::Promptf(ctx,
                  fmt::format("\n{} {} does not reference {}.\n", bang(), file, term::bold(deploy::kDefaultImageTag)));
    std::vector<std::string> shown;
    for (const auto& s : services) shown.push_back(term::shownText(s));
    service = services[term::SelectItem(ctx, "Which service contains your application code?", shown)];
  }
  std::string patched = withContext(fmt::format("patch {}", file), [&] {
    return deploy::patchServiceImage(content, service, deploy::kDefaultImageTag);
  });
  withContext(fmt::format("write {}", file), [&] { writeCompose(ctx, file, patched); });
  *ctx.out << fmt::format("    {} Updated {}: service {} now uses app:latest\n", term::okLabel(), file, quote(service));
}

resolvedFrontend resolveFrontend(const Context& ctx, const deploy::buildPlan& plan, state::State& rec,
                                 std::string_view content, const deploy::deployOptions& opts) {
  resolvedFrontend res;
  if (plan.Mode != deploy::buildModeMulti || plan.Images.empty()) return res;
  std::vector<std::string> names;
  for (const auto& img : plan.Images) names.push_back(img.Name);
  auto planned = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  auto choose = [&](const std::string& name) {
    res.changed = res.changed || rec.FrontendImage != name;
    rec.FrontendImage = name;
    res.frontend = name;
    return res;
  };
  auto shownNames = [&] {
    std::vector<std::string> shown;
    for (const auto& n : names) shown.push_back(term::shownText(n));
    return shown;
  };

  if (!opts.Frontend.empty()) {
    if (!planned(opts.Frontend))
      throw Error(fmt::format("--frontend {} does not match any planned image; available: {}", quote(opts.Frontend),
                              join(shownNames(), ", ")));
    return choose(opts.Frontend);
  }
  if (!rec.FrontendImage.empty()) {
    if (planned(rec.FrontendImage)) {
      res.frontend = rec.FrontendImage;
      return res;
    }
    *ctx.out << fmt::format("    {} Saved frontend {} no longer matches any planned image, re-selecting\n", bang(),
                            quote(rec.FrontendImage));
    rec.FrontendImage.clear();
    res.changed = true;
  }
  if (!content.empty()) {
    std::string service = deploy::serviceWithPort80(content);
    if (!service.empty() && planned(service)) {
      *ctx.out << fmt::format("    {} {} already publishes port 80 on service {}; using it as frontend\n",
                              term::okLabel(), deploy::kComposeFileName, quote(service));
      return choose(service);
    }
  }
  if (opts.NoInput)
    throw Error(
        fmt::format("multi-image mode requires a frontend service (the one publishing port 80).\n  Pass "
                    "--frontend <name> with one of: {}",
                    join(shownNames(), ", ")));
  term::Promptf(ctx, fmt::format("\n{} Multi-image deploys need exactly one service to publish port 80 (the public "
                                 "entry point).\n",
                                 term::bold("Frontend service")));
  return choose(names[term::SelectItem(ctx, "Which service is the frontend?", shownNames())]);
}

bool validateOrPatchComposeForMulti(const Context& ctx, const deploy::buildPlan& plan, std::string_view frontend,
                                    bool noInput) {
  const std::string file = deploy::kComposeFileName;
  auto& out = *ctx.out;
  std::string text;
  if (!readFileIfExists(ctx.resolve(file), text)) {
    std::string stub = deploy::composeStubForPlan(plan.Images, frontend);
    withContext(fmt::format("write {} stub", file), [&] { writeCompose(ctx, file, stub); });
    out << fmt::format("    {} Wrote {} stub with {} services (frontend: {})\n", term::okLabel(), file,
                       plan.Images.size(), term::shownText(frontend));
    return true;
  }

  auto missing = deploy::missingTagsInCompose(text, plan.Images);
  if (missing.empty()) return false;

  // Services of the planned names that only say how to build get the tag.
  std::vector<std::string> services = deploy::parseComposeServices(text);
  bool patched = false;
  for (const auto& img : missing) {
    if (std::find(services.begin(), services.end(), img.Name) == services.end()) continue;
    if (deploy::serviceHasImageDirective(text, img.Name) || !deploy::serviceHasBuildDirective(text, img.Name)) continue;
    text =
        withContext(fmt::format("patch {}", file), [&] { return deploy::patchServiceImage(text, img.Name, img.Tag); });
    patched = true;
    out << fmt::format("    {} Updated service {} to use {}\n", term::okLabel(), quote(img.Name),
                       term::shownText(img.Tag));
  }
  if (patched) {
    missing = deploy::missingTagsInCompose(text, plan.Images);
    if (missing.empty()) {
      withContext(fmt::format("write {}", file), [&] { writeCompose(ctx, file, text); });
      return false;
    }
  }

  if (noInput) {
    std::string list;
    for (const auto& img : missing)
      list += fmt::format("\n  - {} ({})", term::shownText(img.Tag), term::shownText(img.Dir));
    throw Error(
        fmt::format("{} is missing references to {} planned image(s):{}\n  Add a service for each image "
                    "(image: <tag>) and re-run, or omit --no-input to be prompted.",
                    file, missing.size(), list));
  }

  for (const auto& img : missing) {
    std::vector<std::string> candidates;
    for (const auto& s : services)
      if (!deploy::serviceHasImage(text, s)) candidates.push_back(s);
    term::Promptf(ctx, fmt::format("\n{} {} has no service using {}.\n", bang(), file, term::bold(img.Tag)));
    std::vector<std::string> items;
    for (const auto& c : candidates) items.push_back(term::shownText(c));
    items.push_back(fmt::format("Append a new service named {}", quote(img.Name)));
    items.push_back(fmt::format("Skip (you will edit {} manually)", file));
    size_t choice = term::SelectItem(ctx, "Map this image to:", items);
    if (choice < candidates.size()) {
      const std::string& service = candidates[choice];
      text =
          withContext(fmt::format("patch {}", file), [&] { return deploy::patchServiceImage(text, service, img.Tag); });
      out << fmt::format("    {} Updated service {} to use {}\n", term::okLabel(), quote(service),
                         term::shownText(img.Tag));
    } else if (choice == candidates.size()) {
      bool isFrontend = img.Name == frontend;
      text = deploy::appendService(std::move(text), img, isFrontend);
      if (isFrontend)
        out << fmt::format("    {} Appended frontend service {} (image: {}, port 80)\n", term::okLabel(),
                           quote(img.Name), term::shownText(img.Tag));
      else
        out << fmt::format("    {} Appended service {} (image: {})\n", term::okLabel(), quote(img.Name),
                           term::shownText(img.Tag));
      services.push_back(img.Name);
    } else {
      throw Error(fmt::format("aborted: {} is incomplete (missing {})", file, term::shownText(img.Tag)));
    }
  }
  withContext(fmt::format("write {}", file), [&] { writeCompose(ctx, file, text); });
  return false;
}

}  // namespace dz::commands
