#include "cli/complete.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <set>

#include "base/strings.hpp"
#include "cli/command.hpp"

namespace dz::cli {

namespace {

const FlagInfo* findFlag(const Command& cmd, const std::string& word) {
  std::string name = word.substr(0, word.find('='));
  for (const auto& f : cmd.flags()) {
    if (name == "--" + f.name || (!f.shorthand.empty() && name == "-" + f.shorthand)) return &f;
  }
  return nullptr;
}

std::string oneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\t', ' ');
  return s;
}

// The subcommands (and aliases, when only they match) that start with `typed`.
void listChildren(const Command& cmd, const Context& ctx, const std::string& typed) {
  std::vector<const Command*> children;
  for (const auto& c : cmd.children())
    if (!c->hidden) children.push_back(c.get());
  std::sort(children.begin(), children.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
  auto& out = *ctx.out;
  for (const Command* c : children) {
    if (startsWith(c->name(), typed)) {
      out << c->name() << '\t' << oneLine(c->shortHelp) << '\n';
      continue;
    }
    for (const auto& a : c->aliases)
      if (startsWith(a, typed)) {
        out << a << '\t' << oneLine(c->shortHelp) << '\n';
        break;
      }
  }
}

// The values of `flag` that start with `typed`, each after `prefix` (the
// "--flag=" of a value typed in the same word).
void printValues(const Command& cmd, const Context& ctx, const FlagInfo& flag, const std::string& prefix,
                 const std::string& typed) {
  const Command::ValueCompletion* completion = cmd.valueCompletion(flag.name);
  if (!completion) return;
  auto& out = *ctx.out;
  if (!completion->values) {
    if (prefix.empty()) out << kCompleteDirectories << '\n';
    return;
  }
  bool any = false;
  for (const auto& c : completion->values(ctx)) {
    if (!startsWith(c.value, typed)) continue;
    out << prefix << oneLine(c.value);
    if (!c.description.empty()) out << '\t' << oneLine(c.description);
    out << '\n';
    any = true;
  }
  // Known values and none fits: file names would be no better.
  if (!any) out << kCompleteNothing << '\n';
}

}  // namespace

void completeWords(Command& root, Context& ctx, const std::vector<std::string>& words) {
  Command* cmd = &root;
  std::string current = words.empty() ? "" : words.back();
  bool afterDashes = false;
  const FlagInfo* valueOf = nullptr;  // the flag whose value is the current word
  std::set<std::string> given;        // flags already on the line
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      afterDashes = true;
      continue;
    }
    if (!afterDashes && startsWith(w, "-")) {
      const FlagInfo* f = findFlag(*cmd, w);
      if (!f) continue;
      given.insert(f->name);
      if (const std::string twin = twinFlagName(f->name); !twin.empty()) given.insert(twin);
      if (!f->typeName.empty() && w.find('=') == std::string::npos) {
        if (i + 2 == words.size()) valueOf = f;
        ++i;  // skip its value
      }
      continue;
    }
    if (Command* child = cmd->find(w)) cmd = child;
  }
  auto& out = *ctx.out;
  if (afterDashes) return listChildren(*cmd, ctx, current);
  if (valueOf) return printValues(*cmd, ctx, *valueOf, "", current);
  if (startsWith(current, "--") && current.find('=') != std::string::npos) {
    if (const FlagInfo* f = findFlag(*cmd, current); f && !f->typeName.empty()) {
      const size_t eq = current.find('=');
      printValues(*cmd, ctx, *f, current.substr(0, eq + 1), current.substr(eq + 1));
    }
    return;
  }
  if (startsWith(current, "-")) {
    for (const auto& f : cmd->flags()) {
      if (f.hidden) continue;
      // A flag that takes a list may be given again; any other only once.
      if (given.count(f.name) && f.typeName != "stringArray") continue;
      std::string name = "--" + f.name;
      if (startsWith(name, current)) out << name << '\t' << oneLine(f.help) << '\n';
    }
    return;
  }
  listChildren(*cmd, ctx, current);
}

std::string bashCompletionScript(const std::string& p) {
  return fmt::format(R"SH(# bash completion for {0}                                   -*- shell-script -*-
# Candidates come from "{0} {1}", so this script follows the installed version.

__{0}_complete()
{{
    local cur words cword
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -n =: || return
    else
        words=("${{COMP_WORDS[@]}}")
        cword=$COMP_CWORD
        cur="${{COMP_WORDS[COMP_CWORD]}}"
    fi

    local out
    out=$("${{words[0]}}" {1} "${{words[@]:1:$cword}}" 2>/dev/null) || return
    if [[ $out == "{2}" ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
    fi
    if [[ $out == "{3}" ]]; then
        compopt +o default 2>/dev/null
        COMPREPLY=()
        return
    fi

    local -a names=() descs=()
    local line
    while IFS= read -r line; do
        [[ -z $line ]] && continue
        names+=("${{line%%$'\t'*}}")
        if [[ $line == *$'\t'* ]]; then descs+=("${{line#*$'\t'}}"); else descs+=(""); fi
    done <<< "$out"
    # In "--flag=value" readline replaces only what follows the "=".
    if [[ $cur == --*=* && $COMP_WORDBREAKS == *=* ]]; then
        names=("${{names[@]#"${{cur%%=*}}="}}")
    fi

    COMPREPLY=()
    if (( ${{#names[@]}} == 1 )); then
        COMPREPLY=("${{names[0]}}")
        return
    fi
    # Several candidates: show each with its description, as long as the
    # terminal is wide enough; bash then lists them without inserting any.
    local i longest=0
    for i in "${{!names[@]}}"; do
        (( ${{#names[i]}} > longest )) && longest=${{#names[i]}}
    done
    local width=${{COLUMNS:-80}}
    for i in "${{!names[@]}}"; do
        local entry="${{names[i]}}"
        if [[ -n ${{descs[i]}} && $COMP_TYPE != 9 ]]; then
            printf -v entry '%-*s  (%s)' "$longest" "${{names[i]}}" "${{descs[i]}}"
            (( ${{#entry}} > width - 2 )) && entry="${{entry:0:width-5}}...)"
        fi
        COMPREPLY+=("$entry")
    done
}}

complete -o default -F __{0}_complete {0}
)SH",
                     p, kCompleteCommand, kCompleteDirectories, kCompleteNothing);
}

std::string zshCompletionScript(const std::string& p) {
  return fmt::format(R"SH(#compdef {0}
# zsh completion for {0}
# Candidates come from "{0} {1}", so this script follows the installed version.

_{0}()
{{
    local out line name desc
    local -a completions
    out=$("${{words[1]}}" {1} "${{(@)words[2,$CURRENT]}}" 2>/dev/null) || return 1
    if [[ $out == "{2}" ]]; then
        _files -/
        return
    fi
    [[ $out == "{3}" ]] && return 1
    for line in "${{(@f)out}}"; do
        [[ -z $line ]] && continue
        name=${{line%%$'\t'*}}
        desc=${{line#*$'\t'}}
        [[ $desc == $line ]] && desc=""
        completions+=("${{name//:/\\:}}:${{desc}}")
    done
    (( ${{#completions}} )) || return 1
    _describe -t commands '{0}' completions
}}

if [ "$funcstack[1]" = "_{0}" ]; then
    _{0} "$@"
else
    compdef _{0} {0}
fi
)SH",
                     p, kCompleteCommand, kCompleteDirectories, kCompleteNothing);
}

std::string fishCompletionScript(const std::string& p) {
  return fmt::format(R"SH(# fish completion for {0}
# Candidates come from "{0} {1}", so this script follows the installed version.

function __{0}_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l out ($tokens[1] {1} $tokens[2..-1] $current 2>/dev/null)
    if test "$out" = "{2}"
        __fish_complete_directories $current
    else if set -q out[1]; and test "$out" != "{3}"
        printf '%s\n' $out
    end
end

complete -c {0} -e
complete -c {0} -f -k -a '(__{0}_complete)'
)SH",
                     p, kCompleteCommand, kCompleteDirectories, kCompleteNothing);
}

}  // namespace dz::cli
