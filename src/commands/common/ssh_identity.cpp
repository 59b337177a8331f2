#include "commands/common/ssh_identity.hpp"

#include <algorithm>

#include "api/apps.hpp"
#include "api/stacks.hpp"
#include "base/atomic_file.hpp"
#include "base/strings.hpp"
#include "sshx/keys.hpp"

namespace fs = std::filesystem;

namespace dz::commands {

bool ensureConfigSSHKey(const Context& ctx, config::Config& cfg) {
  if (!cfg.SSH.PrivateKeyOpenSSH.empty() && !cfg.SSH.PublicKey.empty()) return false;
  bool generated = false;
  config::Config saved = withContext("save config", [&] {
    return config::Update(ctx.env, [&](config::Config& fresh) {
      // Another command may have made the pair meanwhile: use that one.
      if (!fresh.SSH.PrivateKeyOpenSSH.empty() && !fresh.SSH.PublicKey.empty()) return;
      sshx::KeyPair pair = withContext("generate ssh key", [] { return sshx::GenerateKeyPair("dorezuze"); });
      fresh.SSH.PrivateKeyOpenSSH = pair.PrivateKeyOpenSSH;
      fresh.SSH.PublicKey = pair.PublicKeyAuthz;
      generated = true;
    });
  });
  cfg.SSH.PrivateKeyOpenSSH = saved.SSH.PrivateKeyOpenSSH;
  cfg.SSH.PublicKey = saved.SSH.PublicKey;
  return generated;
}

std::string materializeConfigSSHKey(const Context& ctx, const config::Config& cfg) {
  if (cfg.SSH.PrivateKeyOpenSSH.empty()) return "";
  fs::path path = config::SSHKeyPath(ctx.env);
  // The configuration directory may not exist yet when TALVO_CONFIG keeps
  // the file elsewhere: none of it is made readable by others.
  config::MakePrivateDirs(path.parent_path());
  fs::permissions(path.parent_path(), fs::perms(0700));
  AtomicWriteOptions opts;
  opts.mode = fs::perms(0600);
  writeFileAtomic(path, cfg.SSH.PrivateKeyOpenSSH, opts);
  std::string out = path.string();
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

void installStackSSHKey(const api::Client& client, int64_t companyID, int64_t stackID, const std::string& key) {
  auto keys = withContext("list ssh keys", [&] { return api::ListStackSSHKeys(client, companyID, stackID); });
  std::string wanted = trimSpace(key);
  for (const auto& k : keys)
    if (trimSpace(k) == wanted) return;
  api::AddStackSSHKey(client, companyID, stackID, wanted);
}

void installAppSSHKey(const api::Client& client, int64_t companyID, int64_t appID, const std::string& key) {
  auto keys = withContext("list ssh keys", [&] { return api::ListAppSSHKeys(client, companyID, appID); });
  std::string wanted = trimSpace(key);
  std::vector<std::string> next;
  for (const auto& k : keys) {
    std::string t = trimSpace(k);
    if (t == wanted) return;
    if (!t.empty()) next.push_back(t);
  }
  next.push_back(wanted);
  api::SetAppSSHKeys(client, companyID, appID, next);
}

std::string knownHostKeyName(const std::string& host, int port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

std::string knownHostKey(const config::Config& cfg, const std::string& host, int port) {
  auto it = cfg.SSH.KnownHostKeys.find(knownHostKeyName(host, port));
  return it == cfg.SSH.KnownHostKeys.end() ? "" : it->second;
}

std::function<void(const std::string&)> updateKnownHostKey(const Context& ctx, config::Config& cfg,
                                                           const std::string& host, int port) {
  return [&ctx, &cfg, name = knownHostKeyName(host, port)](const std::string& line) {
    std::string key = trimSpace(line);
    cfg.SSH.KnownHostKeys[name] = key;
    try {
      config::Update(ctx.env, [&](config::Config& fresh) { fresh.SSH.KnownHostKeys[name] = key; });
    } catch (const std::exception&) {
      // Not remembering the key only means being asked to trust it again.
    }
  };
}

deploy::SshTarget stackSshTarget(const Context& ctx, config::Config& cfg, const std::string& host, int port,
                                 const std::string& user, bool insecure) {
  return deploy::SshTarget{host,
                           port,
                           user,
                           cfg.SSH.PrivateKeyOpenSSH,
                           knownHostKey(cfg, host, port),
                           insecure,
                           updateKnownHostKey(ctx, cfg, host, port)};
}

}  // namespace dz::commands
