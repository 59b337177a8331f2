#include "commands/common/compose.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"
#include "commands/common/compose_lines.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"

namespace dz::commands {

using namespace compose_lines;

namespace {

constexpr size_t kNoLevel = static_cast<size_t>(-1);

std::string bang() { return term::yellow("!"); }
bool isNo(const std::string& answer) { return answer == "n" || answer == "N"; }

// A file the user edits on Windows keeps its CRLF line ends when lines are
// added to it.
bool usesCRLF(std::string_view content) {
  size_t nl = content.find('\n');
  return nl != std::string_view::npos && nl > 0 && content[nl - 1] == '\r';
}

std::string withLineEnds(std::string_view text, bool crlf) {
  if (!crlf) return std::string(text);
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string_view lineCR(std::string_view line) {
  return !line.empty() && line.back() == '\r' ? std::string_view("\r") : std::string_view();
}

void writeCompose(const Context& ctx, const std::string& name, std::string_view data) {
  writeComposeFile(ctx, name, data);
}

// Walks the service headers and property lines of every services section.
// `onHeader(index, name)` sees each header (the text before its first
// colon, empty when there is none); `onLine(index, headerIndent,
// indent)` sees every other non-skipped line of a service.
struct serviceWalker {
  bool inServices = false;
  size_t serviceLevel = kNoLevel;

  enum kind { skipped, outside, header, body };
  kind classify(std::string_view line) {
    if (isSkipped(line)) return skipped;
    if (isServicesLine(line)) {
      inServices = true;
      return outside;
    }
    size_t ind = indentOf(line);
    if (ind == 0) {
      inServices = false;
      return outside;
    }
    if (!inServices) return outside;
    if (serviceLevel == kNoLevel) serviceLevel = ind;
    return ind == serviceLevel ? header : body;
  }
};

}  // namespace

std::vector<std::string> parseComposeServices(std::string_view content) {
  std::vector<std::string> names;
  serviceWalker w;
  bool seenSection = false;
  for (std::string_view line : splitLines(content)) {
    auto k = w.classify(line);
    if (w.inServices) seenSection = true;
    if (seenSection && !w.inServices) break;
    if (k == serviceWalker::header) {
      std::string_view name = headerName(line);
      if (!name.empty()) names.emplace_back(name);
    }
  }
  return names;
}

std::string patchServiceImage(std::string_view content, std::string_view service, std::string_view image) {
  auto lines = splitLines(content);
  serviceWalker w;
  bool found = false, inTarget = false;
  size_t headerLine = 0, headerIndent = 0, propLevel = kNoLevel;
  long imageLine = -1, buildLine = -1, blockEnd = -1;
  bool inBuildBlock = false;

  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    auto k = w.classify(line);
    if (k == serviceWalker::skipped) continue;
    if (k == serviceWalker::outside) {
      inTarget = false;
      continue;
    }
    size_t ind = indentOf(line);
    if (k == serviceWalker::header) {
      inTarget = headerName(line) == service;
      if (inTarget) {
        found = true;
        headerLine = i;
        headerIndent = ind;
        propLevel = kNoLevel;
        inBuildBlock = false;
      }
      continue;
    }
    if (!inTarget || ind <= headerIndent) continue;
    if (propLevel == kNoLevel) propLevel = ind;
    if (ind == propLevel) {
      inBuildBlock = false;
      std::string_view rest = unindented(line);
      if (rest.find(':') != 5) continue;
      if (startsWith(rest, "image")) {
        imageLine = static_cast<long>(i);
      } else if (startsWith(rest, "build")) {
        buildLine = static_cast<long>(i);
        blockEnd = -1;
        inBuildBlock = trimSpace(rest.substr(6)).empty();
      }
    } else if (ind > propLevel && inBuildBlock) {
      blockEnd = static_cast<long>(i);
    }
  }
  if (!found) throw Error(fmt::format("service {} not found in {}", quote(service), kComposeFileName));

  size_t level = propLevel == kNoLevel ? headerIndent + 2 : propLevel;
  std::string newLine = std::string(level, ' ') + "image: " + std::string(image);

  std::vector<bool> drop(lines.size(), false);
  auto dropBuild = [&] {
    if (buildLine < 0) return;
    drop[buildLine] = true;
    for (long j = buildLine + 1; j <= blockEnd; ++j) drop[j] = true;
  };
  std::vector<std::string> outLines;
  long replaceAt = -1;
  if (imageLine >= 0) {
    replaceAt = imageLine;
    dropBuild();
  } else if (buildLine >= 0) {
    replaceAt = buildLine;
    dropBuild();
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (static_cast<long>(i) == replaceAt) {
      outLines.push_back(newLine + std::string(lineCR(lines[i])));
      continue;
    }
    if (drop[i]) continue;
    outLines.emplace_back(lines[i]);
    if (replaceAt < 0 && i == headerLine) outLines.push_back(newLine + std::string(lineCR(lines[i])));
  }
  return joinLines(outLines);
}

bool scanServiceProperty(std::string_view content, std::string_view service,
                         const std::function<bool(std::string_view key, std::string_view value)>& test) {
  serviceWalker w;
  bool inTarget = false;
  size_t headerIndent = 0, propLevel = kNoLevel;
  for (std::string_view line : splitLines(content)) {
    auto k = w.classify(line);
    if (k == serviceWalker::skipped) continue;
    if (k == serviceWalker::outside) {
      inTarget = false;
      continue;
    }
    size_t ind = indentOf(line);
    if (k == serviceWalker::header) {
      inTarget = headerName(line) == service;
      headerIndent = ind;
      propLevel = kNoLevel;
      continue;
    }
    if (!inTarget || ind <= headerIndent) continue;
    if (propLevel == kNoLevel) propLevel = ind;
    if (ind != propLevel) continue;
    std::string_view rest = unindented(line);
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    if (test(trimSpace(rest.substr(0, colon)), trimSpace(rest.substr(colon + 1)))) return true;
  }
  return false;
}

bool serviceHasBuildDirective(std::string_view content, std::string_view service) {
  return scanServiceProperty(content, service, [](std::string_view key, std::string_view) { return key == "build"; });
}

bool serviceHasImageDirective(std::string_view content, std::string_view service) {
  return scanServiceProperty(content, service, [](std::string_view key, std::string_view) { return key == "image"; });
}

bool serviceHasImage(std::string_view content, std::string_view service) {
  return scanServiceProperty(content, service,
                             [](std::string_view key, std::string_view) { return key == "image" || key == "build"; });
}

bool portMappingHasHost80(std::string_view item) {
  auto parts = split(item, ':');
  if (parts.size() == 2) return trimSpace(parts[0]) == "80";
  if (parts.size() == 3) return trimSpace(parts[1]) == "80";
  return false;
}

std::string serviceWithPort80(std::string_view content) {
  serviceWalker w;
  std::string current;
  bool listOpen = false;
  size_t listIndent = kNoLevel;
  for (std::string_view line : splitLines(content)) {
    auto k = w.classify(line);
    if (k == serviceWalker::skipped) continue;
    if (k != serviceWalker::body) {
      listOpen = false;
      current.clear();
      if (k == serviceWalker::header) {
        std::string_view rest = unindented(line);
        size_t colon = rest.find(':');
        if (colon != std::string_view::npos && colon > 0) current = trimSpace(rest.substr(0, colon));
      }
      continue;
    }
    if (current.empty()) continue;
    size_t ind = indentOf(line);
    std::string_view rest = unindented(line);
    if (listOpen) {
      if (listIndent == kNoLevel) listIndent = ind;
      if (ind >= listIndent) {
        if (startsWith(rest, "-")) {
          std::string item = trimSpace(rest.substr(1));
          size_t b = item.find_first_not_of("\"'");
          item = b == std::string::npos ? std::string() : item.substr(b, item.find_last_not_of("\"'") - b + 1);
          if (portMappingHasHost80(item)) return current;
        }
        continue;
      }
      listOpen = false;
      continue;
    }
    if (ind > w.serviceLevel && startsWith(rest, "ports:")) {
      listOpen = true;
      listIndent = kNoLevel;
    }
  }
  return {};
}

std::vector<plannedImage> missingTagsInCompose(std::string_view content, const std::vector<plannedImage>& images) {
  std::vector<plannedImage> missing;
  for (const auto& img : images)
    if (content.find(img.Tag) == std::string_view::npos) missing.push_back(img);
  return missing;
}

std::string composeStubForPlan(const std::vector<plannedImage>& images, std::string_view frontend) {
  std::string out = "services:\n";
  for (const auto& img : images) {
    out += fmt::format("  {}:\n    image: {}\n    restart: unless-stopped\n", img.Name, img.Tag);
    if (img.Name == frontend) out += "    ports:\n      - \"80:8080\"\n";
  }
  return out;
}

void ensureComposeFile(const Context& ctx, bool noInput) {
  std::error_code ec;
  if (std::filesystem::exists(ctx.resolve(kComposeFileName), ec)) return;
  if (!std::filesystem::exists(ctx.resolve(kPlainComposeFileName), ec))
    throw Error(fmt::format("{} not found — run 'dorezuze stacks init' to generate one", kComposeFileName));
  if (noInput)
    throw Error(
        fmt::format("{} not found, but {} exists.\n  Run interactively (without --no-input) to migrate, or "
                    "copy it manually:\n    cp {} {}",
                    kComposeFileName, kPlainComposeFileName, kPlainComposeFileName, kComposeFileName));
  term::Promptf(ctx, fmt::format("\n{} {} not found, but {} exists.\n", bang(), term::bold(kComposeFileName),
                                 term::bold(kPlainComposeFileName)));
  term::Promptf(ctx,
                fmt::format("Copy {} → {}? (original kept intact) [Y/n] ", kPlainComposeFileName, kComposeFileName));
  if (isNo(term::ReadLine(ctx)))
    throw Error(fmt::format("create {} and re-run, or copy manually:\n  cp {} {}", kComposeFileName,
                            kPlainComposeFileName, kComposeFileName));
  std::string data = withContext(fmt::format("read {}", kPlainComposeFileName),
                                 [&] { return readFile(ctx.resolve(kPlainComposeFileName)); });
  withContext(fmt::format("write {}", kComposeFileName), [&] { writeCompose(ctx, kComposeFileName, data); });
  *ctx.out << fmt::format("    {} Copied {} → {}\n", term::okLabel(), kPlainComposeFileName, kComposeFileName);
}

void fixComposeForPush(const Context& ctx, bool noInput) {
  const std::string file = kComposeFileName;
  std::string content = readFile(ctx.resolve(file));
  auto services = parseComposeServices(content);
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
                                     term::bold(kDefaultImageTag)));
      term::Promptf(ctx, "Set it automatically? [Y/n] ");
      if (isNo(term::ReadLine(ctx)))
        throw Error(
            fmt::format("set the image of service {} to app:latest in {},\n  then re-run 'dorezuze stacks "
                        "push'.\n  Or run 'dorezuze stacks init' to regenerate {}.",
                        quote(service), file, file));
    }
  } else if (noInput) {
    std::vector<std::string> shown;
    for (const auto& s : services) shown.push_back(shownText(s));
    throw Error(
        fmt::format("{} does not reference app:latest and has multiple services ({})\n  Set image: app:latest "
                    "on the app service and re-run, or omit --no-input to be prompted.\n  Or run 'dorezuze "
                    "stacks init' to regenerate {}.",
                    file, join(shown, ", "), file));
  } else {
    term::Promptf(ctx, fmt::format("\n{} {} does not reference {}.\n", bang(), file, term::bold(kDefaultImageTag)));
    std::vector<std::string> shown;
    for (const auto& s : services) shown.push_back(shownText(s));
    service = services[term::SelectItem(ctx, "Which service contains your application code?", shown)];
  }
  std::string patched =
      withContext(fmt::format("patch {}", file), [&] { return patchServiceImage(content, service, kDefaultImageTag); });
  withContext(fmt::format("write {}", file), [&] { writeCompose(ctx, file, patched); });
  *ctx.out << fmt::format("    {} Updated {}: service {} now uses app:latest\n", term::okLabel(), file, quote(service));
}

resolvedFrontend resolveFrontend(const Context& ctx, const buildPlan& plan, state::State& rec, std::string_view content,
                                 const deployOptions& opts) {
  resolvedFrontend res;
  if (plan.Mode != buildModeMulti || plan.Images.empty()) return res;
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
    for (const auto& n : names) shown.push_back(shownText(n));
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
    std::string service = serviceWithPort80(content);
    if (!service.empty() && planned(service)) {
      *ctx.out << fmt::format("    {} {} already publishes port 80 on service {}; using it as frontend\n",
                              term::okLabel(), kComposeFileName, quote(service));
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

namespace {

std::string appendService(std::string text, const plannedImage& img, bool frontend) {
  bool crlf = usesCRLF(text);
  std::string block = fmt::format("\n  {}:\n    image: {}\n    restart: unless-stopped\n", img.Name, img.Tag);
  if (frontend) block += "    ports:\n      - \"80:8080\"\n";
  if (text.find("services:") == std::string::npos) text = withLineEnds("services:\n", crlf) + text;
  if (text.empty() || text.back() != '\n') text += withLineEnds("\n", crlf);
  return text + withLineEnds(block, crlf);
}

}  // namespace

bool validateOrPatchComposeForMulti(const Context& ctx, const buildPlan& plan, std::string_view frontend,
                                    bool noInput) {
  const std::string file = kComposeFileName;
  auto& out = *ctx.out;
  std::string text;
  if (!readFileIfExists(ctx.resolve(file), text)) {
    std::string stub = composeStubForPlan(plan.Images, frontend);
    withContext(fmt::format("write {} stub", file), [&] { writeCompose(ctx, file, stub); });
    out << fmt::format("    {} Wrote {} stub with {} services (frontend: {})\n", term::okLabel(), file,
                       plan.Images.size(), shownText(frontend));
    return true;
  }

  auto missing = missingTagsInCompose(text, plan.Images);
  if (missing.empty()) return false;

  // Services of the planned names that only say how to build get the tag.
  std::vector<std::string> services = parseComposeServices(text);
  bool patched = false;
  for (const auto& img : missing) {
    if (std::find(services.begin(), services.end(), img.Name) == services.end()) continue;
    if (serviceHasImageDirective(text, img.Name) || !serviceHasBuildDirective(text, img.Name)) continue;
    text = withContext(fmt::format("patch {}", file), [&] { return patchServiceImage(text, img.Name, img.Tag); });
    patched = true;
    out << fmt::format("    {} Updated service {} to use {}\n", term::okLabel(), quote(img.Name), shownText(img.Tag));
  }
  if (patched) {
    missing = missingTagsInCompose(text, plan.Images);
    if (missing.empty()) {
      withContext(fmt::format("write {}", file), [&] { writeCompose(ctx, file, text); });
      return false;
    }
  }

  if (noInput) {
    std::string list;
    for (const auto& img : missing) list += fmt::format("\n  - {} ({})", shownText(img.Tag), shownText(img.Dir));
    throw Error(
        fmt::format("{} is missing references to {} planned image(s):{}\n  Add a service for each image "
                    "(image: <tag>) and re-run, or omit --no-input to be prompted.",
                    file, missing.size(), list));
  }

  for (const auto& img : missing) {
    std::vector<std::string> candidates;
    for (const auto& s : services)
      if (!serviceHasImage(text, s)) candidates.push_back(s);
    term::Promptf(ctx, fmt::format("\n{} {} has no service using {}.\n", bang(), file, term::bold(img.Tag)));
    std::vector<std::string> items;
    for (const auto& c : candidates) items.push_back(shownText(c));
    items.push_back(fmt::format("Append a new service named {}", quote(img.Name)));
    items.push_back(fmt::format("Skip (you will edit {} manually)", file));
    size_t choice = term::SelectItem(ctx, "Map this image to:", items);
    if (choice < candidates.size()) {
      const std::string& service = candidates[choice];
      text = withContext(fmt::format("patch {}", file), [&] { return patchServiceImage(text, service, img.Tag); });
      out << fmt::format("    {} Updated service {} to use {}\n", term::okLabel(), quote(service), shownText(img.Tag));
    } else if (choice == candidates.size()) {
      bool isFrontend = img.Name == frontend;
      text = appendService(std::move(text), img, isFrontend);
      if (isFrontend)
        out << fmt::format("    {} Appended frontend service {} (image: {}, port 80)\n", term::okLabel(),
                           quote(img.Name), shownText(img.Tag));
      else
        out << fmt::format("    {} Appended service {} (image: {})\n", term::okLabel(), quote(img.Name),
                           shownText(img.Tag));
      services.push_back(img.Name);
    } else {
      throw Error(fmt::format("aborted: {} is incomplete (missing {})", file, shownText(img.Tag)));
    }
  }
  withContext(fmt::format("write {}", file), [&] { writeCompose(ctx, file, text); });
  return false;
}

void writeComposeFile(const Context& ctx, const std::string& name, std::string_view data) {
  const auto path = ctx.resolve(name);
  // A cloned project's compose file may be a link to one of the user's
  // own files, which must not be rewritten.
  requireLinkWithin(path, ctx.cwd);
  AtomicWriteOptions opts;
  opts.keepExistingMode = true;
  writeFileAtomic(path, data, opts);
}

}  // namespace dz::commands
