#include "cli/man.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/strings.hpp"
#include "cli/command.hpp"
#include "cli/help.hpp"

namespace dz::cli {

namespace {

// Text as roff shows it literally: backslashes and hyphens escaped (a
// plain "-" may print as a typographic hyphen, and pasted flags would not
// work), characters beyond ASCII named by code point so the page reads the
// same whatever encoding man assumes, other control characters dropped.
std::string roffText(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const int cp = decodeRune(s, i);
      if (cp >= 0) out += fmt::format("\\[u{:04X}]", cp);
      continue;
    }
    ++i;
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else if (c >= 0x20 && c != 0x7F)
      out.push_back(static_cast<char>(c));
  }
  return out;
}

// A text line: one starting with a control character ("." or "'") would
// be read as a request.
std::string roffLine(std::string_view s) {
  std::string t = roffText(s);
  if (!t.empty() && (t[0] == '.' || t[0] == '\'')) t.insert(0, "\\&");
  return t + "\n";
}

std::string pageName(const Command& cmd) {
  std::string name = cmd.path();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

bool isBlank(std::string_view line) { return trimSpace(line).empty(); }

// A help text as paragraphs: blank lines separate them, indented lines
// (examples, lists of values) keep their line breaks and indentation.
std::string description(const std::string& text) {
  std::string out;
  bool literal = false;
  bool paragraphOpen = false;
  for (const std::string& line : split(trimSpace(text), '\n')) {
    const bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (literal && !indented) {
      out += ".fi\n.RE\n";
      literal = false;
      paragraphOpen = false;
    }
    if (isBlank(line)) {
      paragraphOpen = false;
      continue;
    }
    if (indented) {
      if (!literal) out += paragraphOpen ? ".RS 4\n.nf\n" : ".PP\n.RS 4\n.nf\n";
      literal = true;
      paragraphOpen = true;
      out += roffLine(line.substr(std::min(line.find_first_not_of(" \t"), size_t{2})));
      continue;
    }
    if (!paragraphOpen) out += ".PP\n";
    paragraphOpen = true;
    out += roffLine(trimSpace(line));
  }
  if (literal) out += ".fi\n.RE\n";
  return out;
}

std::string flagList(const Command& cmd, bool inherited) {
  std::vector<const FlagInfo*> flags;
  for (const auto& f : cmd.flags())
    if (!f.hidden && f.inherited == inherited) flags.push_back(&f);
  std::sort(flags.begin(), flags.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out;
  for (const FlagInfo* f : flags) {
    out += ".TP\n";
    if (!f->shorthand.empty()) out += "\\fB" + roffText("-" + f->shorthand) + "\\fR, ";
    out += "\\fB" + roffText("--" + f->name) + "\\fR";
    if (!f->typeName.empty()) out += " \\fI" + roffText(f->typeName) + "\\fR";
    out += "\n";
    std::string help = f->help;
    if (!f->defaultText.empty()) help += " (default " + f->defaultText + ")";
    out += roffLine(help);
  }
  return out;
}

std::string renderPage(const Command& cmd, const std::string& source) {
  const std::string name = pageName(cmd);
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const auto children = visibleChildren(cmd);

  std::string out = ".\\\" Made from the program's own help texts; change those, not this page.\n";
  out += ".TH \"" + roffText(upper) + "\" 1 \"\" \"" + roffText(source) + "\" \"User Commands\"\n";
  // No hyphenation and a ragged right edge: names, flags and commands in
  // the text stay whole, as they are typed.
  out += ".nh\n.ad l\n";
  out += ".SH NAME\n" + roffText(name) + " \\- " + roffText(cmd.shortHelp) + "\n";

  out += ".SH SYNOPSIS\n";
  const std::string args = cmd.use.size() > cmd.name().size() ? cmd.use.substr(cmd.name().size() + 1) : "";
  if (cmd.runnable()) {
    std::string line = "\\fB" + roffText(cmd.path()) + "\\fR";
    if (!args.empty()) line += " " + roffText(args);
    if (hasVisibleFlags(cmd, false) && args.find("[flags]") == std::string::npos) line += " [flags]";
    out += line + "\n";
  }
  if (!children.empty()) {
    if (cmd.runnable()) out += ".br\n";
    out += "\\fB" + roffText(cmd.path()) + "\\fR \\fIcommand\\fR [flags]\n";
  }

  out += ".SH DESCRIPTION\n" + description(cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp);
  if (!cmd.aliases.empty())
    out += ".PP\nAlso called: " + roffText(join(cmd.aliases, ", ")) + ".\n";

  if (!children.empty()) {
    out += ".SH COMMANDS\n";
    for (const Command* c : children) out += ".TP\n\\fB" + roffText(c->name()) + "\\fR\n" + roffLine(c->shortHelp);
  }
  if (std::string own = flagList(cmd, false); !own.empty()) out += ".SH OPTIONS\n" + own;
  if (std::string inherited = flagList(cmd, true); !inherited.empty())
    out += ".SH \"OPTIONS INHERITED FROM PARENT COMMANDS\"\n" + inherited;

  std::vector<std::string> related;
  if (cmd.parent()) related.push_back(pageName(*cmd.parent()));
  for (const Command* c : children) related.push_back(pageName(*c));
  if (!related.empty()) {
    out += ".SH \"SEE ALSO\"\n";
    for (size_t i = 0; i < related.size(); ++i)
      out += "\\fB" + roffText(related[i]) + "\\fR(1)" + (i + 1 < related.size() ? ",\n" : "\n");
  }
  return out;
}

void collect(Command& cmd, const std::string& source, std::vector<ManPage>& pages) {
  pages.push_back({pageName(cmd) + ".1", renderPage(cmd, source)});
  // Names first: find() replaces a lazy child while it is built.
  std::vector<std::string> names;
  for (const Command* c : visibleChildren(cmd)) names.push_back(c->name());
  for (const auto& n : names)
    if (Command* child = cmd.find(n)) collect(*child, source, pages);
}

}  // namespace

std::vector<ManPage> renderManPages(Command& root, const std::string& source) {
  std::vector<ManPage> pages;
  collect(root, source, pages);
  return pages;
}

}  // namespace dz::cli
