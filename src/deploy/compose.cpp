/*
 * Reads and edits compose files line by line, by indentation, without parsing them as YAML, so
 * lines that are not edited keep their text, comments and layout. A serviceWalker sorts each line
 * into header, body or outside, and the service functions build on that to list services, look up
 * properties, find the holder of host port 80 or set an image. A second group works on bare
 * "image:" lines: imageLines() finds them, and replaceImageLines() puts edited ones back by index.
 * The editing functions return new text, and writeComposeFile() puts text on disk.
 */
#include "deploy/compose.hpp"

#include <fmt/format.h>

#include <re2/re2.h>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"
#include "deploy/compose_lines.hpp"

namespace dz::deploy {

using namespace compose_lines;

namespace {

// Marks an indentation level as not seen yet. The first suitable line sets it, so files indented
// by two or by four blanks both work.
constexpr size_t kNoLevel = static_cast<size_t>(-1);

// A file the user edits on Windows keeps its CRLF line ends when lines are
// added to it.
bool usesCRLF(std::string_view content) {
  // The first line end decides for the whole file. The nl > 0 test keeps the look-back from
  // running before the start when the text begins with a newline.
  size_t nl = content.find('\n');
  return nl != std::string_view::npos && nl > 0 && content[nl - 1] == '\r';
}

// Expects text with plain "\n" ends, because a "\r\n" passed in would come out with two carriage
// returns.
std::string withLineEnds(std::string_view text, bool crlf) {
  if (!crlf) return std::string(text);
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The carriage return to carry over to a line that replaces or follows this one, empty when there
// is none.
std::string_view lineCR(std::string_view line) {
  return !line.empty() && line.back() == '\r' ? std::string_view("\r") : std::string_view();
}

// Walks the service headers and property lines of every services section.
// `onHeader(index, name)` sees each header (the text before its first
// colon, empty when there is none); `onLine(index, headerIndent,
// indent)` sees every other non-skipped line of a service.
struct serviceWalker {
  bool inServices = false;
  // Set by the first indented line of a services section and not reset afterwards, so a later
  // section is read with the same level.
  size_t serviceLevel = kNoLevel;

  enum kind { skipped, outside, header, body };
  // Keeps state between calls, so lines must be passed once each and in file order. For
  // "services:", "  web:", "    image: x" the results are outside, header and body.
  kind classify(std::string_view line) {
    // Tested first, so that a skipped line at the left margin does not end the section.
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
    // Any indentation other than the service level counts as body, even a shallower one, which is
    // why callers compare with the header's own indentation too.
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
    // The first line that leaves the section ends the scan, so services in a later section are not
    // listed.
    if (seenSection && !w.inServices) break;
    if (k == serviceWalker::header) {
      std::string_view name = headerName(line);
      if (!name.empty()) names.emplace_back(name);
    }
  }
  return names;
}

// Works in two passes: the first records the line numbers of the service's header, image and
// build, the second writes the output. An existing image line is replaced, else the build line
// becomes the image line, else the image goes right below the header. A build directive does not
// survive in any of these cases.
std::string patchServiceImage(std::string_view content, std::string_view service, std::string_view image) {
  auto lines = splitLines(content);
  serviceWalker w;
  bool found = false, inTarget = false;
  size_t headerLine = 0, headerIndent = 0, propLevel = kNoLevel;
  // Line numbers, with -1 for "not found". They are signed for that reason.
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
    // The first line below the header fixes the property level, so deeper keys, such as an "image"
    // under build arguments, are not mistaken for the service's own.
    if (propLevel == kNoLevel) propLevel = ind;
    if (ind == propLevel) {
      inBuildBlock = false;
      std::string_view rest = unindented(line);
      // "image" and "build" both have five letters, so a colon at position 5 rules out longer keys
      // that merely begin with either word.
      if (rest.find(':') != 5) continue;
      if (startsWith(rest, "image")) {
        imageLine = static_cast<long>(i);
      } else if (startsWith(rest, "build")) {
        buildLine = static_cast<long>(i);
        blockEnd = -1;
        // Only a "build:" with nothing after it opens a block, whereas "build: ." is complete on
        // its own line.
        inBuildBlock = trimSpace(rest.substr(6)).empty();
      }
    } else if (ind > propLevel && inBuildBlock) {
      // Moves on to the last nested line seen. Skipped lines between nested ones are dropped with
      // the block, and those after it are kept.
      blockEnd = static_cast<long>(i);
    }
  }
  if (!found) throw Error(fmt::format("service {} not found in {}", quote(service), kComposeFileName));

  // A service without properties gives no level to copy, so two more than its header is used: a
  // header at 2 puts the image at 4.
  size_t level = propLevel == kNoLevel ? headerIndent + 2 : propLevel;
  std::string newLine = std::string(level, ' ') + "image: " + std::string(image);

  std::vector<bool> drop(lines.size(), false);
  auto dropBuild = [&] {
    if (buildLine < 0) return;
    drop[buildLine] = true;
    // Without a block blockEnd is -1, the loop does not run and only the build line goes.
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

// Calls `test` for each direct property of the service, in file order, and stops at the first
// true. An unknown service gives false, the same as no match.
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
    // The split is at the first colon, so "image: app:latest" arrives as key "image" and value
    // "app:latest". Quotes around a value are still there.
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

// Returns the first service in file order with a matching entry, or an empty string when there is
// none.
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
      // The first line after "ports:" sets the list's indentation, and a shallower line closes the
      // list.
      if (listIndent == kNoLevel) listIndent = ind;
      if (ind >= listIndent) {
        if (startsWith(rest, "-")) {
          std::string item = trimSpace(rest.substr(1));
          size_t b = item.find_first_not_of("\"'");
          // Strips the quotes from the entry, since "\"80" would not compare equal to 80. An entry
          // made of quotes alone becomes empty.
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
    // Publishes the frontend on host port 80, in the short form that portMappingHasHost80()
    // recognises.
    if (img.Name == frontend) out += "    ports:\n      - \"80:8080\"\n";
  }
  return out;
}

std::string appendService(std::string text, const plannedImage& img, bool frontend) {
  // Taken before anything is added, so the user's own first line end decides the style of all the
  // new lines.
  bool crlf = usesCRLF(text);
  std::string block = fmt::format("\n  {}:\n    image: {}\n    restart: unless-stopped\n", img.Name, img.Tag);
  if (frontend) block += "    ports:\n      - \"80:8080\"\n";
  if (text.find("services:") == std::string::npos) text = withLineEnds("services:\n", crlf) + text;
  // Without a final newline the first new line end would merely finish the last line, and the
  // blank line before the service would be lost.
  if (text.empty() || text.back() != '\n') text += withLineEnds("\n", crlf);
  return text + withLineEnds(block, crlf);
}

namespace {

// "image: <value>" and nothing else on the line, blanks around allowed.
const RE2& imageLineRule() {
  // The first group keeps the indentation and key for writing back, the second is the value. A
  // line with a trailing comment does not match, because the value must be one unbroken word.
  // Being static, the pattern is compiled once.
  static const RE2 re(R"((\s*image:\s*)(\S+)\s*)");
  return re;
}

// The tag `stacks push` builds in single-image mode, with any tag or none.
const RE2& placeholderRule() {
  // Matches "app", "app:latest" and "app:v1.2" but not "app-api:latest", so the tags of
  // multi-image plans are not taken for the placeholder.
  static const RE2 re(R"(app(?::[a-zA-Z0-9._-]*)?)");
  return re;
}

std::string_view withoutCR(std::string_view line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

// Looks at every line of the content, inside a service or not. Each index refers to this exact
// content, and replaceImageLines() must be given the same text.
std::vector<imageLine> imageLines(std::string_view content) {
  std::vector<imageLine> found;
  auto lines = splitLines(content);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view text = withoutCR(lines[i]);
    imageLine l;
    l.index = i;
    if (RE2::FullMatch(text, imageLineRule(), &l.prefix, &l.value)) found.push_back(std::move(l));
  }
  return found;
}

// The whole value has to match, so quotes need to be removed first, for example with
// unquotedImage().
bool isPlaceholderImage(std::string_view value) { return RE2::FullMatch(value, placeholderRule()); }

std::string unquotedImage(std::string_view value) {
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  return std::string(value);
}

// Callers change `value` in the found entries and pass them back. The prefix restores the
// indentation, and lines not listed stay as they are.
std::string replaceImageLines(std::string_view content, const std::vector<imageLine>& lines) {
  auto parts = splitLines(content);
  std::vector<std::string> out(parts.begin(), parts.end());
  for (const auto& l : lines) {
    // An index past the end is ignored, so an entry from a longer text changes nothing here.
    if (l.index >= out.size()) continue;
    out[l.index] = l.prefix + l.value + std::string(lineCR(parts[l.index]));
  }
  return joinLines(out);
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

}  // namespace dz::deploy
