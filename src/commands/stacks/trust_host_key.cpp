/*
 * Shows the host key a stack machine presents now beside the recorded one, and replaces the record
 * once the new key is confirmed. A matching key ends the command early. Otherwise a matching
 * --fingerprint or a yes to the question is required, and each other outcome throws before the
 * config is touched.
 */
#include "commands/stacks/trust_host_key.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/display.hpp"
#include "commands/common/host_keys.hpp"
#include "commands/common/ssh_identity.hpp"
#include "commands/stacks/ask.hpp"
#include "config/config.hpp"
#include "sshx/client.hpp"
#include "sshx/fingerprint.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"
#include "term/visible.hpp"

namespace dz::commands::stacks {

namespace {

constexpr std::chrono::seconds kScanTimeout{10};

struct TrustHostKeyOptions {
  std::string fingerprint;
  bool noInput = false;
  std::string target;
};

void runTrustHostKey(const Context& ctx, const TrustHostKeyOptions& o) {
  auto target = loadTarget(ctx, o.target);
  // Host and port come from the target alone, so an unbound one has to be refused before the scan.
  requireInitialized(*target);
  config::Config cfg = config::Read(ctx.env);
  const std::string host = target->SSH.Hostname;
  const int port = static_cast<int>(target->SSH.Port);

  HostKeyComparison c;
  withContext(fmt::format("read the host key of {}", term::visible(sshx::joinHostPort(host, port))),
              [&] { c = compareHostKey(cfg, host, port, kScanTimeout); });
  // The type is the text before the first space, "ssh-ed25519" in "ssh-ed25519 AAAA". Without a
  // space, find gives npos and substr takes the whole text.
  const std::string keyType = c.presented.substr(0, c.presented.find(' '));
  *ctx.out << fmt::format("Stack machine {} presents the {} host key {}\n", term::visible(c.address), term::visible(keyType),
                          c.presentedFingerprint);
  if (c.matches()) {
    *ctx.out << fmt::format("    {} It is the recorded key; nothing to change.\n", term::okLabel());
    return;
  }
  *ctx.out << fmt::format("Recorded for {}: {}\n", term::visible(c.address),
                          c.recorded.empty() ? "no key" : c.recordedFingerprint);
  // Flushed so that both keys are on screen before the question or an error appears.
  ctx.out->flush();

  // --fingerprint is tested first, so together with --no-input it still records a matching key;
  // --no-input is refused only on its own.
  if (!o.fingerprint.empty()) {
    // The path in the hint is exact for an ed25519 key; for other types the `*` lets the shell
    // match the machine's host key files.
    if (!sshx::SameFingerprint(o.fingerprint, c.presentedFingerprint))
      throw Error(fmt::format(
          "the machine presents {}, not {}; nothing was recorded. Check the key on the machine (ssh-keygen -lf "
          "/etc/ssh/ssh_host_{}_key.pub) before trusting it",
          c.presentedFingerprint, term::visible(o.fingerprint), keyType == "ssh-ed25519" ? "ed25519" : "*"));
  } else if (o.noInput) {
    // The suggested command carries the presented fingerprint and the chosen target, so it can be
    // run as printed once the key is checked.
    throw Error(fmt::format(
        "refusing to trust a new host key without a question; after checking the key on the machine, run: {}",
        trustHostKeyCommand(c.presentedFingerprint, o.target)));
  } else {
    const std::string question = fmt::format("Trust this key for {} from now on? [y/N] ", term::visible(c.address));
    if (!endOfInputIsError(question, [&] { return term::AskYesNo(ctx, question, term::YesAnswers::YOrYesAnyCase); }))
      throw Error("aborted by user; the recorded host key is unchanged");
  }

  // Reached only with a confirmed key, since the branches above throw otherwise.
  const std::string name = knownHostKeyName(host, port);
  // The key goes into the config that Update hands over, not into the `cfg` read before the
  // question: saving that older copy could drop settings written in the meantime. `c.presented` is
  // the key whose fingerprint was shown, so no second scan can slip in a different one.
  withContext("save config",
              [&] { config::Update(ctx.env, [&](config::Config& fresh) { fresh.SSH.KnownHostKeys[name] = c.presented; }); });
  *ctx.out << fmt::format("    {} Recorded host key {} for {}\n", term::okLabel(), c.presentedFingerprint,
                          term::visible(c.address));
}

}  // namespace

std::unique_ptr<cli::Command> NewTrustHostKeyCmd() {
  auto cmd = std::make_unique<cli::Command>("trust-host-key",
                                            "Record the host key the stack machine presents now (after it changed)");
  cmd->longHelp =
      "Connect to the stack machine, show the SHA256 fingerprint of the host key it presents and record that\n"
      "key in place of the remembered one after a y/N question.\n"
      "\n"
      "For scripts: --fingerprint records the key only when it is the one presented; --no-input without\n"
      "--fingerprint is refused.";
  // The flags write through raw pointers into this object; the copy held by the run lambda keeps
  // it alive after this function returns.
  auto o = std::make_shared<TrustHostKeyOptions>();
  cmd->stringFlag("fingerprint", "", &o->fingerprint, "Record the key only if it has this fingerprint (SHA256:...)");
  cmd->boolFlag("no-input", "", &o->noInput, "Return an error instead of prompting (for automated/AI use)");
  addTargetFlag(*cmd, &o->target);
  cmd->run = [o](cli::Invocation& inv) { runTrustHostKey(inv.ctx, *o); };
  return cmd;
}

}  // namespace dz::commands::stacks
