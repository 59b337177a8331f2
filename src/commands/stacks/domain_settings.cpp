// `stacks domains settings`, `settings get <name>` and `settings set <name>
// <value>`: the stack's proxy settings, read and changed one at a time.
#include <fmt/format.h>

#include <charconv>

#include "api/stack_domains.hpp"
#include "base/json.hpp"
#include "cli/int_arg.hpp"
#include "commands/stacks/domains.hpp"

namespace dz::commands::stacks {

namespace {

enum class Setting { RedirectToFirst, RedirectToHTTPS, HSTS };

// The name is used both as the subcommand and in messages, and `boolean` decides how `set` parses
// its argument and which help it shows.
struct SettingInfo {
  Setting id;
  const char* name;
  bool boolean;
};

// Each row yields one subcommand under `get` and one under `set`. A new row also needs its
// enumerator handled in valueText and apply.
constexpr SettingInfo kSettings[] = {
    {Setting::RedirectToFirst, "redirect-to-first", true},
    {Setting::RedirectToHTTPS, "redirect-to-https", true},
    {Setting::HSTS, "hsts", false},
};

// The HTTPS redirect is read through api::StackHTTPSRedirect, not straight from the
// HTTPToHTTPSRedirect field that apply writes; the settings listing uses the same helper, so both
// show one value.
std::string valueText(const api::Stack& s, Setting id) {
  switch (id) {
    case Setting::RedirectToFirst:
      return s.RedirectToFirst ? "true" : "false";
    case Setting::RedirectToHTTPS:
      return api::StackHTTPSRedirect(s) ? "true" : "false";
    case Setting::HSTS:
      return std::to_string(s.HSTS);
  }
  // Every enumerator returns above, so only a value outside the enum gets here.
  return "";
}

// The value of a `set`, checked before anything is loaded.
struct NewValue {
  // Only the member that fits the setting is filled; the other keeps its default and apply doesn't
  // read it.
  bool flag = false;
  int64_t seconds = 0;
};

// Boolean words are matched exactly, so "True" or "yes" is refused.
NewValue parseValue(const SettingInfo& info, const std::string& text) {
  NewValue v;
  if (info.boolean) {
    if (text == "true" || text == "1")
      v.flag = true;
    else if (text == "false" || text == "0")
      v.flag = false;
    else
      throw Error(fmt::format("{} must be true, false, 1 or 0", info.name));
    return v;
  }
  v.seconds = cli::parseIntArg(text, 0, "hsts must be a nonnegative integer number of seconds");
  return v;
}

bool isWildcard(const std::string& d) { return d.find('*') != std::string::npos; }

// Changes only the stack in memory; the caller must send it with UpdateStackProxy. A refused
// redirect-to-first throws before its field is assigned.
void apply(api::Stack& s, Setting id, const NewValue& v) {
  switch (id) {
    case Setting::HSTS:
      s.HSTS = v.seconds;
      return;
    case Setting::RedirectToHTTPS:
      s.HTTPToHTTPSRedirect = v.flag;
      return;
    case Setting::RedirectToFirst:
      // The domain rules apply only when switching on, so the redirect can be switched off
      // whatever domains the stack has.
      if (v.flag) {
        // The empty test has to come first, as front() on an empty vector is undefined.
        if (s.Domains.empty() || isWildcard(s.Domains.front()))
          throw Error("redirect-to-first requires a non-wildcard first domain");
        // Wildcards don't count towards the two. The list "a", "*.a" gives 1 and is refused, while
        // "a", "*.a", "b" gives 2 and passes.
        int plain = 0;
        for (const auto& d : s.Domains)
          if (!isWildcard(d)) ++plain;
        if (plain < 2) throw Error("redirect-to-first requires at least two non-wildcard domains");
      }
      s.RedirectToFirst = v.flag;
      return;
  }
}

std::unique_ptr<cli::Command> newGetCmd(std::shared_ptr<stackDomainOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("get", "Print a single proxy setting value");
  cmd->args = cli::ArgsRule::none();
  // Runs when `get` is given without a setting name, which is an error; the real work is in the
  // subcommands added below.
  cmd->run = [](cli::Invocation& inv) { throw missingProxySetting(inv.cmd); };
  for (const auto& info : kSettings) {
    auto sub =
        std::make_unique<cli::Command>(info.name, fmt::format("Print {} as a value followed by a newline", info.name));
    sub->args = cli::ArgsRule::none();
    // The handler runs long after this loop, so it holds its own copy of the id and a share of
    // opts, which has the flag values by then.
    sub->run = [opts, id = info.id](cli::Invocation& inv) {
      auto r = opts->resolve(inv.ctx);
      *inv.ctx.out << valueText(r.stack, id) << "\n";
    };
    cmd->add(std::move(sub));
  }
  return cmd;
}

std::unique_ptr<cli::Command> newSetCmd(std::shared_ptr<stackDomainOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("set", "Change a single proxy setting");
  cmd->args = cli::ArgsRule::none();
  cmd->run = [](cli::Invocation& inv) { throw missingProxySetting(inv.cmd); };
  for (const auto& info : kSettings) {
    // The first argument carries the placeholder along with the name, as in "hsts <seconds>";
    // `get` passes the bare name because it takes no value.
    auto sub =
        std::make_unique<cli::Command>(fmt::format("{} {}", info.name, info.boolean ? "<true|false|1|0>" : "<seconds>"),
                                       fmt::format("Set {}", info.name));
    sub->longHelp = info.boolean
                        ? "Accepts true, false, 1 or 0. Changes only this setting without prompting."
                        : "Set HSTS max-age in nonnegative integer seconds; 0 disables HSTS. Changes only this "
                          "setting without prompting.";
    sub->args = cli::ArgsRule::exactly(1);
    sub->run = [opts, info](cli::Invocation& inv) {
      NewValue v = parseValue(info, inv.args[0]);
      // The stack is loaded first because apply checks its domains and changes a single field,
      // leaving the others as loaded. If apply throws, no update is sent.
      auto r = opts->resolve(inv.ctx);
      apply(r.stack, info.id, v);
      api::UpdateStackProxy(r.client, r.companyID, r.stack);
      *inv.ctx.out << fmt::format("Updated {}.\n", info.name);
    };
    cmd->add(std::move(sub));
  }
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newStackDomainSettingsCmd(std::shared_ptr<stackDomainOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("settings", "Show stack proxy settings");
  cmd->args = cli::ArgsRule::none();
  struct Options {
    bool asJSON = false;
  };
  // The flag writes through a pointer into this object after the function has returned, so the
  // handler shares ownership to keep it alive.
  auto o = std::make_shared<Options>();
  cmd->boolFlag("json", "", &o->asJSON, "Output settings as JSON");
  cmd->run = [opts, o](cli::Invocation& inv) {
    auto r = opts->resolve(inv.ctx);
    auto& out = *inv.ctx.out;
    const bool https = api::StackHTTPSRedirect(r.stack);
    if (o->asJSON) {
      json::Object settings{
          {"redirect_to_first", r.stack.RedirectToFirst}, {"redirect_to_https", https}, {"hsts", r.stack.HSTS}};
      out << json::write(settings) << "\n";
      return;
    }
    out << fmt::format("redirect-to-first: {}\nredirect-to-https: {}\nhsts: {} (seconds; 0 disables HSTS)\n",
                       r.stack.RedirectToFirst, https, r.stack.HSTS);
  };
  cmd->add(newGetCmd(opts));
  cmd->add(newSetCmd(opts));
  return cmd;
}

}  // namespace dz::commands::stacks
