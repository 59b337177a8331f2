#include "cli/complete.hpp"

#include <fmt/format.h>
#include <algorithm>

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

}  // namespace

void completeWords(Command& root, Context& ctx, const std::vector<std::string>& words) {
  Command* cmd = &root;
  std::string current = words.empty() ? "" : words.back();
  bool afterDashes = false;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      afterDashes = true;
      continue;
    }
    if (!afterDashes && startsWith(w, "-")) {
      const FlagInfo* f = findFlag(*cmd, w);
      if (f && !f->typeName.empty() && w.find('=') == std::string::npos) ++i;  // skip its value
      continue;
    }
    if (Command* child = cmd->find(w)) cmd = child;
  }
  auto& out = *ctx.out;
  if (startsWith(current, "-") && !afterDashes) {
    for (const auto& f : cmd->flags()) {
      if (f.hidden) continue;
      std::string name = "--" + f.name;
      if (startsWith(name, current)) out << name << '\t' << oneLine(f.help) << '\n';
    }
    return;
  }
  std::vector<const Command*> children;
  for (const auto& c : cmd->children())
    if (!c->hidden) children.push_back(c.get());
  std::sort(children.begin(), children.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
  for (const Command* c : children) {
    if (startsWith(c->name(), current)) {
      out << c->name() << '\t' << oneLine(c->shortHelp) << '\n';
      continue;
    }
    for (const auto& a : c->aliases)
      if (startsWith(a, current)) {
        out << a << '\t' << oneLine(c->shortHelp) << '\n';
        break;
      }
  }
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

    local -a names=() descs=()
    local line
    while IFS= read -r line; do
        [[ -z $line ]] && continue
        names+=("${{line%%$'\t'*}}")
        if [[ $line == *$'\t'* ]]; then descs+=("${{line#*$'\t'}}"); else descs+=(""); fi
    done <<< "$out"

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
                     p, kCompleteCommand);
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
                     p, kCompleteCommand);
}

std::string fishCompletionScript(const std::string& p) {
  return fmt::format(R"SH(# fish completion for {0}
# Candidates come from "{0} {1}", so this script follows the installed version.

function __{0}_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    $tokens[1] {1} $tokens[2..-1] $current 2>/dev/null
end

complete -c {0} -e
complete -c {0} -f -a '(__{0}_complete)'
)SH",
                     p, kCompleteCommand);
}

}  // namespace dz::cli
