#pragma once
// A real OpenSSH server on 127.0.0.1 for tests and benchmarks: its own
// host key, config and authorized_keys (holding a client key made by
// GenerateKeyPair), and a directory of its own at the front of the remote
// PATH, so tests can put fake remote tools there. Stopped when destroyed,
// and also when the thread that started it ends (so a crashed test leaves
// no server behind): start it from a thread that outlives it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sshx/client.hpp"
#include "sshx/keys.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {

class SshdFixture {
 public:
  // Starts the server on a free port. Throws with the server's log when it
  // does not come up.
  SshdFixture();
  ~SshdFixture();
  SshdFixture(const SshdFixture&) = delete;
  SshdFixture& operator=(const SshdFixture&) = delete;

  std::string host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  // The login name: the user running the tests (root in CI).
  const std::string& user() const { return user_; }
  // "127.0.0.1:<port>", as the transport names the endpoint.
  std::string address() const;

  // The client identity in authorized_keys.
  const sshx::KeyPair& clientKey() const { return clientKey_; }
  // The server's public host key, "<type> <base64>".
  const std::string& hostKey() const { return hostKey_; }

  // Directory at the front of the remote PATH.
  std::filesystem::path binDir() const { return dir_ / "bin"; }
  // Scratch directory of the fixture (removed at the end).
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Writes an executable script into binDir() and returns its path.
  std::filesystem::path addScript(const std::string& name, const std::string& body) const;
  // Adds an authorized-keys line for another client key.
  void authorize(const std::string& publicKeyLine) const;
  // Gives the server a new host key (restarting it on the same port) and
  // returns the new public key.
  std::string replaceHostKey();

  void start();
  void stop();
  bool running() const { return pid_ > 0; }

  // Dials the server with the client key, expecting the current host key.
  sshx::Client dial(const sshx::DialOptions& options = {}) const;

  // For the OpenSSH client: a private key file and a known_hosts file that
  // trusts the current host key, and the options that use both.
  std::filesystem::path clientKeyFile() const { return dir_ / "client_key"; }
  std::filesystem::path knownHostsFile() const { return dir_ / "known_hosts"; }
  std::vector<std::string> sshArgs() const;

  // What the server logged so far.
  std::string log() const;

 private:
  void writeHostKey();
  void writeConfig() const;
  bool launch();

  TempDir dir_;
  std::string user_;
  sshx::KeyPair clientKey_;
  std::string hostKey_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace dz::testing
