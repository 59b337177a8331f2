#include "cli/command.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "cli/complete.hpp"
#include "cli/help.hpp"
#include "cli/int_arg.hpp"
#include "term/end_of_input.hpp"

namespace dz::cli {

Command::Command(std::string useLine, std::string shortText)
    : use(std::move(useLine)), shortHelp(std::move(shortText)) {
  auto sp = use.find(' ');
  name_ = use.substr(0, sp);
  FlagInfo h;
  h.name = "help";
  h.shorthand = "h";
  h.help = "help for " + name_;
  flags_.push_back(h);
}

// The parser's view of a command is built only for the commands a command
// line can reach: building it for the whole tree would be most of what
// `version` or `--help` cost at start-up.
void Command::materialize() {
  if (app_) return;
  app_ = std::make_shared<CLI::App>(shortHelp, name_);
  app_->set_help_flag();
  app_->allow_extras(true);
  app_->require_subcommand(0, 1);
  app_->add_flag("-h,--help", help_, "help for " + name_);
  for (const auto& f : flags_)
    if (f.install) f.install(*app_);
  if (runnable()) {
    if (stopAtFirstArg)
      app_->prefix_command(true);
    else
      app_->add_option("args", positionals_)->group("")->expected(0, -1);
  }
}

std::string Command::path() const { return parent_ ? parent_->path() + " " + name_ : name_; }

Command& Command::root() { return parent_ ? parent_->root() : *this; }

Command& Command::add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::addLazy(std::string useLine, std::string shortText, std::vector<std::string> aliasList,
                          BuildFn build) {
  auto summary = std::make_unique<Command>(std::move(useLine), std::move(shortText));
  summary->aliases = std::move(aliasList);
  summary->build_ = std::move(build);
  return add(std::move(summary));
}

bool Command::answersTo(const std::string& nameOrAlias) const {
  return name_ == nameOrAlias || std::find(aliases.begin(), aliases.end(), nameOrAlias) != aliases.end();
}

Command* Command::find(const std::string& nameOrAlias) {
  for (auto& c : children_) {
    if (!c->answersTo(nameOrAlias)) continue;
    if (c->build_) buildChild(c);
    return c.get();
  }
  return nullptr;
}

void Command::buildChild(std::unique_ptr<Command>& slot) {
  std::unique_ptr<Command> built = slot->build_();
  if (!built || built->use != slot->use || built->shortHelp != slot->shortHelp || built->aliases != slot->aliases ||
      built->hidden != slot->hidden)
    throw std::logic_error("command " + slot->name_ + " does not match the summary it was registered with");
  built->parent_ = this;
  inheritFlags(*this, *built, true);
  // Already part of this command's parser: swap the summary's parser out.
  if (app_ && slot->app_) {
    app_->remove_subcommand(slot->app_.get());
    built->materialize();
    for (const auto& a : built->aliases) built->app_->alias(a);
    app_->add_subcommand(built->app_);
  }
  slot = std::move(built);
}

void Command::inheritFlags(const Command& parent, Command& child, bool recursive) {
  for (const auto& f : parent.flags_) {
    if (!f.persistent && !f.inherited) continue;
    bool has = false;
    for (const auto& g : child.flags_) has = has || g.name == f.name;
    if (!f.install || has) continue;
    FlagInfo copy = f;
    copy.inherited = true;
    copy.persistent = false;
    child.flags_.push_back(copy);
  }
  if (recursive)
    for (auto& grandchild : child.children_) inheritFlags(child, *grandchild, true);
}

std::string Command::optionNames(const std::string& name, const std::string& shorthand) {
  return shorthand.empty() ? "--" + name : "-" + shorthand + ",--" + name;
}

FlagInfo& Command::addFlagInfo(const std::string& name, const std::string& shorthand, const std::string& typeName,
                               const std::string& help, const std::string& defaultText) {
  flags_.erase(
      std::remove_if(flags_.begin(), flags_.end(), [&](const FlagInfo& g) { return g.twin && g.name == name; }),
      flags_.end());
  FlagInfo f;
  f.name = name;
  f.shorthand = shorthand;
  f.typeName = typeName;
  f.help = help;
  f.defaultText = defaultText;
  // Keep --help last, as generated help lists flags in definition order
  // with help at the end.
  flags_.insert(flags_.end() - 1, f);
  return *(flags_.end() - 2);
}

void Command::boolFlag(const std::string& name, const std::string& shorthand, bool* target, const std::string& help) {
  auto& f = addFlagInfo(name, shorthand, "", help, *target ? "true" : "");
  f.install = [=](CLI::App& app) { app.add_flag(optionNames(name, shorthand), *target, help); };
}

void Command::stringFlag(const std::string& name, const std::string& shorthand, std::string* target,
                         const std::string& help) {
  auto& f = addFlagInfo(name, shorthand, "string", help, target->empty() ? "" : quote(*target));
  f.install = [=](CLI::App& app) { app.add_option(optionNames(name, shorthand), *target, help); };
}

namespace {

// An integer flag's value, or an error that names the flag and the value.
long long parseIntFlag(const std::string& name, const std::string& value) {
  auto invalid = [&](std::string_view why) {
    return Error(fmt::format("invalid argument {} for {} flag: {}", quote(value), quote("--" + name), why));
  };
  long long n = 0;
  switch (parseInteger(value, IntText::SignedOrPlus, n)) {
    case IntParse::Ok:
      return n;
    case IntParse::OutOfRange:
      throw invalid("value out of range");
    case IntParse::NotInteger:
      break;
  }
  throw invalid("not an integer");
}

}  // namespace

std::string twinFlagName(const std::string& name) {
  if (name == "company") return "company-id";
  if (name == "company-id") return "company";
  return "";
}

void Command::intFlag(const std::string& name, const std::string& shorthand, long long* target,
                      const std::string& help) {
  auto& f = addFlagInfo(name, shorthand, "int", help, *target ? std::to_string(*target) : "");
  f.install = [=](CLI::App& app) {
    app.add_option_function<std::string>(
           optionNames(name, shorthand), [=](const std::string& v) { *target = parseIntFlag(name, v); }, help)
        ->allow_extra_args(false);
  };
}

void Command::idFlag(const std::string& name, const std::string& shorthand, long long* target, const std::string& help,
                     IdCheck check) {
  addIdFlag(name, shorthand, target, help, check);
  // The twin is replaced when the command defines that name itself.
  const std::string twin = twinFlagName(name);
  if (twin.empty() || std::any_of(flags_.begin(), flags_.end(), [&](const FlagInfo& f) { return f.name == twin; }))
    return;
  addIdFlag(twin, "", target, help, check);
  FlagInfo& added = *(flags_.end() - 2);
  added.hidden = true;
  added.twin = true;
}

void Command::addIdFlag(const std::string& name, const std::string& shorthand, long long* target,
                        const std::string& help, IdCheck check) {
  if (check == IdCheck::ByCommand) return intFlag(name, shorthand, target, help);
  auto& f = addFlagInfo(name, shorthand, "int", help, *target ? std::to_string(*target) : "");
  f.install = [=](CLI::App& app) {
    app.add_option_function<std::string>(
           optionNames(name, shorthand),
           [=](const std::string& v) {
             long long n = parseIntFlag(name, v);
             if (n <= 0)
               throw Error(fmt::format("invalid argument {} for {} flag: must be a positive integer", quote(v),
                                       quote("--" + name)));
             *target = n;
           },
           help)
        ->allow_extra_args(false);
  };
}

void Command::stringListFlag(const std::string& name, const std::string& shorthand, std::vector<std::string>* target,
                             const std::string& help) {
  auto& f = addFlagInfo(name, shorthand, "stringArray", help, "");
  f.install = [=](CLI::App& app) {
    app.add_option(optionNames(name, shorthand), *target, help)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->expected(1)
        ->allow_extra_args(false);
  };
}

void Command::deprecateFlag(const std::string& name, const std::string& message) {
  for (auto& f : flags_)
    if (f.name == name) f.deprecated = message, f.hidden = true;
}

void Command::hideFlag(const std::string& name) {
  for (auto& f : flags_)
    if (f.name == name) f.hidden = true;
}

void Command::makePersistent(const std::string& name) {
  const std::string twin = twinFlagName(name);
  for (auto& f : flags_)
    if (f.name == name || (f.twin && f.name == twin)) f.persistent = true;
}

void Command::completeValues(const std::string& name, ValueCompleter values) {
  valueCompletions_[name] = ValueCompletion{std::move(values)};
}

void Command::completeDirectories(const std::string& name) { valueCompletions_[name] = ValueCompletion{}; }

const Command::ValueCompletion* Command::valueCompletion(const std::string& name) const {
  for (const Command* c = this; c; c = c->parent_) {
    auto it = c->valueCompletions_.find(name);
    if (it != c->valueCompletions_.end()) return &it->second;
  }
  return nullptr;
}

bool Command::flagChanged(const std::string& name) const {
  if (!app_) return false;  // not reached by the command line
  const CLI::Option* opt = nullptr;
  try {
    opt = app_->get_option("--" + name);
  } catch (const CLI::OptionNotFound&) {
    return false;
  }
  return opt && opt->count() > 0;
}

// Runs one parse of the tree; the command objects keep the parsed values.
class Executor {
 public:
  Executor(Command& root, Context& ctx) : root_(root), ctx_(ctx) {}

  // Builds the parser for every command the words of `args` can select:
  // the root, and the children of each command whose name appears after
  // its parent's (a word may also be a flag's value; its command is then
  // built without being selected).
  void prepare(const std::vector<std::string>& args) {
    root_.materialize();
    if (addVersionFlag(root_)) root_.app_->add_flag("-v,--version", root_.versionFlag_, "version for " + root_.name());
    std::vector<Command*> expanded;
    expand(root_, expanded);
    for (const auto& word : args) {
      if (word == "--") break;
      for (size_t i = 0, n = expanded.size(); i < n; ++i) {
        Command* next = expanded[i]->find(word);
        if (next && std::find(expanded.begin(), expanded.end(), next) == expanded.end()) expand(*next, expanded);
      }
    }
  }

  // Gives every command the flags it inherits, without building parsers
  // (enough for completion, which reads the tree only).
  static void inheritAll(Command& cmd) {
    if (!cmd.parent_) addVersionFlag(cmd);
    for (auto& child : cmd.children_) Command::inheritFlags(cmd, *child, true);
  }

  void run(const std::vector<std::string>& args) {
    prepare(args);
    // Everything after a lone "--" is an argument, never a flag. CLI11 ends
    // a subcommand's parsing at "--", so split it off here.
    auto dashes = std::find(args.begin(), args.end(), "--");
    afterDashes_.assign(dashes == args.end() ? dashes : dashes + 1, args.end());
    std::vector<std::string> reversed(std::make_reverse_iterator(dashes), args.rend());
    try {
      root_.app_->parse(reversed);
    } catch (const CLI::ParseError& e) {
      throw Error(parserMessage(e));
    }
    Command* cmd = selected();
    checkLeftovers(*cmd);
    warnDeprecated(*cmd);

    if (cmd == &root_ && root_.versionFlag_) {
      *ctx_.out << root_.name() << " version " << root_.version << "\n";
      return;
    }
    for (Command* c = cmd; c; c = c->parent_)
      if (c->help_) {
        *ctx_.out << renderHelp(*cmd);
        return;
      }
    if (!cmd->runnable()) {
      *ctx_.out << renderHelp(*cmd);
      return;
    }
    Invocation inv{ctx_, *cmd, collectArgs(*cmd)};
    checkArgs(*cmd, inv.args);
    for (Command* c = cmd; c; c = c->parent_)
      if (c->persistentPreRun) {
        c->persistentPreRun(inv);
        break;
      }
    try {
      cmd->run(inv);
    } catch (const EOFError& e) {
      // The input ended at a question: finish the prompt line and say
      // how to answer it without one.
      *ctx_.err << '\n';
      ctx_.err->flush();
      const auto* asked = dynamic_cast<const term::EOFAtQuestion*>(&e);
      const std::string question = asked ? asked->question() : "";
      const std::string flag = asked ? asked->flag() : "";
      if (flag.empty() && !cmd->endOfInput.empty()) throw Error(cmd->endOfInput, std::current_exception());
      throw Error(term::endOfInputMessage(question, flag, cmd->path()), std::current_exception());
    }
  }

 private:
  // Lists the root's -v/--version flag; false when it has none.
  static bool addVersionFlag(Command& root) {
    if (root.version.empty()) return false;
    FlagInfo v;
    v.name = "version";
    v.shorthand = "v";
    v.help = "version for " + root.name();
    root.flags_.insert(root.flags_.end() - 1, v);
    return true;
  }

  // Builds the parsers of cmd's children and attaches them to cmd's.
  static void expand(Command& cmd, std::vector<Command*>& expanded) {
    expanded.push_back(&cmd);
    for (auto& child : cmd.children_) {
      Command::inheritFlags(cmd, *child, false);
      child->materialize();
      for (const auto& a : child->aliases) child->app_->alias(a);
      cmd.app_->add_subcommand(child->app_);
    }
  }

  Command* commandFor(const CLI::App* app, Command& from) {
    for (auto& c : from.children_)
      if (c->app_.get() == app) return c.get();
    return nullptr;
  }

  Command* selected() {
    Command* cur = &root_;
    for (;;) {
      auto subs = cur->app_->get_subcommands();
      if (subs.empty()) return cur;
      Command* next = commandFor(subs.front(), *cur);
      if (!next) return cur;
      cur = next;
    }
  }

  void checkLeftovers(Command& cmd) {
    for (Command* c = &cmd; c; c = c->parent_) {
      auto rest = c->app_->remaining(false);
      if (c == &cmd && cmd.stopAtFirstArg) continue;
      for (const auto& r : rest) {
        if (startsWith(r, "-") && r != "-" && r != "--") throw Error(unknownFlag(r));
      }
      if (c == &cmd && !cmd.runnable()) {
        if (rest.empty()) rest = afterDashes_;
        if (rest.empty() || cmd.help_) return;
        throw Error(unknownCommand(cmd, rest.front()));
      }
    }
  }

  std::vector<std::string> collectArgs(Command& cmd) {
    std::vector<std::string> out = cmd.positionals_;
    if (cmd.stopAtFirstArg) {
      out = cmd.app_->remaining(false);
      if (!out.empty() && startsWith(out.front(), "-") && out.front() != "-") throw Error(unknownFlag(out.front()));
    }
    out.insert(out.end(), afterDashes_.begin(), afterDashes_.end());
    return out;
  }

  static std::string unknownFlag(const std::string& arg) {
    if (startsWith(arg, "--")) return "unknown flag: " + arg.substr(0, arg.find('='));
    return fmt::format("unknown shorthand flag: '{}' in {}", arg.substr(1, 1), arg);
  }

  static bool hasFlag(const Command& cmd, std::string_view name) {
    for (const auto& f : cmd.flags())
      if (f.name == name && f.deprecated.empty() && !f.twin) return true;
    return false;
  }

  // Edit distance, for suggesting the command a typo meant.
  static size_t distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t diag = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diag = up;
      }
    }
    return row[b.size()];
  }

  static std::string unknownCommand(const Command& group, const std::string& word) {
    std::string msg = fmt::format("unknown command {} for {}", quote(word), quote(group.path()));
    std::vector<std::string> close;
    const std::string typed = toLower(word);
    for (const auto& c : group.children()) {
      if (c->hidden) continue;
      // Short words are close to many names: allow one edit per three letters.
      const size_t allowed = std::max<size_t>(1, typed.size() / 3);
      bool near = distance(typed, c->name()) <= allowed || startsWith(c->name(), typed);
      for (const auto& a : c->aliases) near = near || distance(typed, a) <= allowed;
      if (near && !typed.empty()) close.push_back(c->name());
    }
    std::sort(close.begin(), close.end());
    if (!close.empty()) msg += "\n\nDid you mean this?\n\t" + join(close, "\n\t");
    return msg + fmt::format("\n\nRun '{} --help' for usage.", group.path());
  }

  // A stray word on a command that takes none is refused, never ignored:
  // "stacks stop 7" must not quietly stop the stack bound to the directory.
  // The message names the flag the word most likely belonged to.
  static std::string unexpectedArgument(const Command& cmd, const std::string& arg) {
    std::string msg = fmt::format("unknown command {} for {}", quote(arg), quote(cmd.path()));
    std::string flag = flagForStrayArgument(cmd, arg);
    if (!flag.empty()) msg += fmt::format("\n\nDid you mean this?\n\t{} {}", flag, arg);
    return msg + fmt::format("\n\nRun '{} --help' for usage.", cmd.path());
  }

  static std::string flagForStrayArgument(const Command& cmd, const std::string& arg) {
    auto has = [&](const char* name) { return hasFlag(cmd, name); };
    const bool numeric =
        !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) {
      for (const char* f : {"stack-id", "page-id", "app-id", "profile-id", "company-id", "company"})
        if (has(f)) return std::string("--") + f;
    }
    if (has("dir")) return "--dir";
    return "";
  }

  void checkArgs(const Command& cmd, const std::vector<std::string>& args) {
    const auto& r = cmd.args;
    int n = static_cast<int>(args.size());
    switch (r.kind) {
      case ArgsRule::Any:
        return;
      case ArgsRule::None:
        if (n > 0) throw Error(unexpectedArgument(cmd, args[0]));
        return;
      case ArgsRule::Exactly:
        if (n != r.min) throw Error(fmt::format("accepts {} arg(s), received {}", r.min, n));
        return;
      case ArgsRule::AtMost:
        if (n > r.max) throw Error(fmt::format("accepts at most {} arg(s), received {}", r.max, n));
        return;
      case ArgsRule::AtLeast:
        if (n < r.min) throw Error(fmt::format("requires at least {} arg(s), only received {}", r.min, n));
        return;
      case ArgsRule::Range:
        if (n < r.min || n > r.max)
          throw Error(fmt::format("accepts between {} and {} arg(s), received {}", r.min, r.max, n));
        return;
    }
  }

  void warnDeprecated(Command& cmd) {
    for (const auto& f : cmd.flags_)
      if (!f.deprecated.empty() && cmd.flagChanged(f.name))
        *ctx_.err << "Flag --" << f.name << " has been deprecated, " << f.deprecated << "\n";
  }

  static std::string parserMessage(const CLI::ParseError& e) {
    std::string msg = e.what();
    // CLI11 words these differently; keep the familiar forms.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
      auto pos = msg.find("--");
      if (pos != std::string::npos) {
        auto end = msg.find_first_of(" :", pos);
        return "flag needs an argument: " + msg.substr(pos, end == std::string::npos ? end : end - pos);
      }
    }
    return msg;
  }

  Command& root_;
  Context& ctx_;
  std::vector<std::string> afterDashes_;
};

void execute(Command& root, Context& ctx, const std::vector<std::string>& args) {
  Executor executor(root, ctx);
  if (!args.empty() && args.front() == kCompleteCommand) {
    Executor::inheritAll(root);
    completeWords(root, ctx, std::vector<std::string>(args.begin() + 1, args.end()));
    return;
  }
  executor.run(args);
}

}  // namespace dz::cli
