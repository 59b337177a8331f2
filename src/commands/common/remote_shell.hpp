#pragma once
// Connecting to a stack or app machine with the configuration's key and
// remembered host keys, and running a command or an interactive shell there
// with the local streams attached.
#include <string>
#include <vector>

#include "base/context.hpp"
#include "config/config.hpp"
#include "sshx/client.hpp"

namespace dz::commands {

// Dials host:port as `user` with the configuration's private key. The host
// key recorded for the endpoint is looked up at each call (a key recorded
// since counts); a first key is remembered in `cfg` and on disk.
sshx::Client dialRemembered(const Context& ctx, config::Config& cfg, const std::string& host, int port,
                            const std::string& user, bool insecure);

// With `args`: runs them, each quoted for the remote shell, after changing
// to `dir` when it is not empty. Without: an interactive login shell (in
// `dir` when not empty). Returns the remote exit status. The local
// terminal's mode is put back and the cursor shown on every way out,
// signals included.
int runRemote(const Context& ctx, sshx::Client& client, const std::string& dir, const std::vector<std::string>& args);

}  // namespace dz::commands
