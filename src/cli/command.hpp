#pragma once
// The command tree. Each command is a node with a usage line, help texts,
// aliases, flags and an optional run action; parsing is done by CLI11.
// Commands never print their final error: run actions throw, and the entry
// point reports what comes out of execute().

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"

// The parser is only named here: its header defines objects that every
// file including it would construct at start-up.
namespace CLI {
class App;
}

namespace dz::cli {

class Command;

struct Invocation {
  Context& ctx;
  Command& cmd;
  std::vector<std::string> args;
};

using RunFn = std::function<void(Invocation&)>;
using BuildFn = std::function<std::unique_ptr<Command>()>;

// Positional argument rules, checked before the run action.
struct ArgsRule {
  enum Kind { Any, None, Exactly, AtMost, AtLeast, Range } kind = Any;
  int min = 0;
  int max = 0;
  static ArgsRule any() { return {}; }
  static ArgsRule none() { return {None}; }
  static ArgsRule exactly(int n) { return {Exactly, n, n}; }
  static ArgsRule atMost(int n) { return {AtMost, 0, n}; }
  static ArgsRule atLeast(int n) { return {AtLeast, n, 0}; }
  static ArgsRule range(int lo, int hi) { return {Range, lo, hi}; }
};

// A value a flag may take, offered by shell completion.
struct ValueCandidate {
  std::string value;
  std::string description;
};
// The candidates for a flag's value, from what is known locally (nothing
// is asked over the network while the user presses Tab). The shell then
// keeps those that start with what was typed.
using ValueCompleter = std::function<std::vector<ValueCandidate>(const Context&)>;

struct FlagInfo {
  std::string name;       // long name without dashes
  std::string shorthand;  // one letter or empty
  std::string typeName;   // "string", "int", ... empty for booleans
  std::string help;
  std::string defaultText;  // shown as (default ...) when not empty
  std::string deprecated;   // set: the flag is hidden and warns when used
  bool hidden = false;
  bool persistent = false;                 // also accepted by every descendant
  bool inherited = false;                  // copied here from an ancestor
  bool twin = false;                       // the other spelling of a flag (--company / --company-id)
  std::function<void(CLI::App&)> install;  // adds the option to an app
};

class Command {
 public:
  // `use` is the usage line; its first word is the command's name.
  Command(std::string use, std::string shortHelp);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;
  std::string shortHelp;
  std::string longHelp;
  std::vector<std::string> aliases;
  ArgsRule args;
  RunFn run;               // empty: a group that prints its help
  RunFn persistentPreRun;  // inherited by every descendant
  bool hidden = false;
  bool stopAtFirstArg = false;  // flags after the first argument belong to it
  std::string version;          // root only: enables -v/--version
  // The error when the input ends at a question that names no flag of its
  // own (one asked by a shared helper); empty: the standard sentence.
  std::string endOfInput;

  const std::string& name() const { return name_; }
  Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  const std::vector<FlagInfo>& flags() const { return flags_; }
  // "dorezuze stacks domains"
  std::string path() const;
  Command& root();

  Command& add(std::unique_ptr<Command> child);
  // A child built only when a command line reaches it: until then help,
  // completion and suggestions see only the summary given here (which the
  // built command must repeat). Most runs need one family of commands, and
  // building them all would be a large part of the start-up time.
  Command& addLazy(std::string use, std::string shortHelp, std::vector<std::string> aliases, BuildFn build);
  // The child called `nameOrAlias` (built first when it was lazy), or null.
  Command* find(const std::string& nameOrAlias);

  // Flag definitions. Targets must outlive the command (capture shared
  // option structs in the run action).
  void boolFlag(const std::string& name, const std::string& shorthand, bool* target, const std::string& help);
  void stringFlag(const std::string& name, const std::string& shorthand, std::string* target, const std::string& help);
  void intFlag(const std::string& name, const std::string& shorthand, long long* target, const std::string& help);
  // An integer flag naming a platform resource (stack, company, page ...).
  // Unless the command checks the value itself (with its own message), a
  // negative value or an explicit 0 is refused while parsing, before the
  // command runs: 0 means "not given", so taking it or a negative as an ID
  // would quietly widen what the command acts on.
  enum class IdCheck { Positive, ByCommand };
  void idFlag(const std::string& name, const std::string& shorthand, long long* target, const std::string& help,
              IdCheck check = IdCheck::Positive);
  void stringListFlag(const std::string& name, const std::string& shorthand, std::vector<std::string>* target,
                      const std::string& help);
  void deprecateFlag(const std::string& name, const std::string& message);
  void hideFlag(const std::string& name);
  // The flag is accepted by every descendant command too.
  void makePersistent(const std::string& name);
  // Shell completion of `--name <value>` on this command and every
  // descendant (unless one sets its own): candidates from `values`, or
  // the directories the shell finds.
  void completeValues(const std::string& name, ValueCompleter values);
  void completeDirectories(const std::string& name);
  struct ValueCompletion {
    ValueCompleter values;  // empty: directories
  };
  // The nearest completion set for `name` here or above, or null.
  const ValueCompletion* valueCompletion(const std::string& name) const;
  // True when the flag was given on the command line.
  bool flagChanged(const std::string& name) const;

  // The parser's view; only for a command the command line reached.
  CLI::App& app() { return *app_; }
  const CLI::App& app() const { return *app_; }
  bool runnable() const { return static_cast<bool>(run); }

 private:
  FlagInfo& addFlagInfo(const std::string& name, const std::string& shorthand, const std::string& typeName,
                        const std::string& help, const std::string& defaultText);
  void addIdFlag(const std::string& name, const std::string& shorthand, long long* target, const std::string& help,
                 IdCheck check);
  static std::string optionNames(const std::string& name, const std::string& shorthand);
  void materialize();
  bool answersTo(const std::string& nameOrAlias) const;
  // Replaces the lazy child in `slot` by the command it builds.
  void buildChild(std::unique_ptr<Command>& slot);
  // Copies `parent`'s persistent and inherited flags to `child`, and on
  // down `child`'s subtree when `recursive`.
  static void inheritFlags(const Command& parent, Command& child, bool recursive);

  std::string name_;
  Command* parent_ = nullptr;
  std::shared_ptr<CLI::App> app_;
  BuildFn build_;  // set while this is a lazy child's summary
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<FlagInfo> flags_;
  std::map<std::string, ValueCompletion> valueCompletions_;
  std::vector<std::string> positionals_;
  bool help_ = false;
  bool versionFlag_ = false;
  friend class Executor;
};

// Users type either spelling of the company flag, whichever a command
// defines: "company" and "company-id" are each other's twin, accepted
// wherever the other is defined. Empty for every other name.
std::string twinFlagName(const std::string& name);

// Parses `args` (without the program name) against the tree rooted at
// `root` and runs the selected command. Throws the command's error, or a
// dz::Error with the parser's message.
void execute(Command& root, Context& ctx, const std::vector<std::string>& args);

}  // namespace dz::cli
