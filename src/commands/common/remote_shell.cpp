#include "commands/common/remote_shell.hpp"

#include "commands/common/ssh_identity.hpp"
#include "sshx/session.hpp"
#include "term/terminal_restore.hpp"

namespace dz::commands {

sshx::Client dialRemembered(const Context& ctx, config::Config& cfg, const std::string& host, int port,
                            const std::string& user, bool insecure) {
  return sshx::Dial(host, user, port, cfg.SSH.PrivateKeyOpenSSH, knownHostKey(cfg, host, port), insecure,
                    updateKnownHostKey(ctx, cfg, host, port));
}

int runRemote(const Context& ctx, sshx::Client& client, const std::string& dir, const std::vector<std::string>& args) {
  ctx.out->flush();
  ctx.err->flush();
  const sshx::Stdio io = sshx::Stdio::fromContext(ctx);
  if (!args.empty()) {
    if (dir.empty()) return sshx::RunCommandStdio(client, args, io);
    return sshx::RunCommandStdioDir(client, dir, args, io);
  }
  // Made before the transport switches to raw mode, so it keeps the mode
  // the user had.
  term::TerminalRestore terminal(io.in, io.out);
  return sshx::InteractiveDir(client, dir, io);
}

}  // namespace dz::commands
