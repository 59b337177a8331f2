#pragma once
// The client's one SSH identity (an Ed25519 pair kept in the user
// configuration), its installation on stacks and apps, and the remembered
// host keys of the machines it connects to.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "api/client.hpp"
#include "base/context.hpp"
#include "config/config.hpp"
#include "deploy/image_transfer.hpp"

namespace dz::commands {

// Makes sure `cfg` holds a key pair, generating and saving one when it
// does not. True when a pair was generated.
bool ensureConfigSSHKey(const Context& ctx, config::Config& cfg);

// Writes the private key to its file (0600, directory 0700) and returns
// the path with forward slashes; empty when there is no key.
std::string materializeConfigSSHKey(const Context& ctx, const config::Config& cfg);

void installStackSSHKey(const api::Client& client, int64_t companyID, int64_t stackID, const std::string& key);
void installAppSSHKey(const api::Client& client, int64_t companyID, int64_t appID, const std::string& key);

// "host:port", with an IPv6 host in brackets.
std::string knownHostKeyName(const std::string& host, int port);
std::string knownHostKey(const config::Config& cfg, const std::string& host, int port);
// Remembers a newly accepted host key (in `cfg` and on disk); a failed
// save is ignored.
std::function<void(const std::string&)> updateKnownHostKey(const Context& ctx, config::Config& cfg,
                                                           const std::string& host, int port);

// user@host:port reached with the client's identity, its host key checked
// against (and, on first use, recorded in) `cfg`.
deploy::SshTarget stackSshTarget(const Context& ctx, config::Config& cfg, const std::string& host, int port,
                                 const std::string& user, bool insecure);

}  // namespace dz::commands
