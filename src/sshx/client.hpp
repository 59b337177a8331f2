#pragma once
// An authenticated SSH connection to a stack or app machine. Host keys are
// trusted on first use: the caller passes the key recorded for the
// endpoint (if any) and a function that records a newly seen key.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace dz::sshx {

// Receives a host key, in authorized-keys form, accepted for an endpoint
// that had no recorded key.
using NewKeyFunc = std::function<void(const std::string& key)>;

// Checks the key a server presents for `address`; throws to reject it.
using HostKeyCheck = std::function<void(const std::string& address, const std::string& presentedKey)>;

// A server presented another key than the one recorded for its endpoint.
// The message names both keys and their SHA256 fingerprints.
class HostKeyMismatch : public Error {
 public:
  HostKeyMismatch(const std::string& address, const std::string& presentedKey, const std::string& expectedKey);
  const std::string& address() const noexcept { return address_; }
  const std::string& presentedKey() const noexcept { return presented_; }
  const std::string& presentedFingerprint() const noexcept { return presentedFingerprint_; }
  const std::string& expectedFingerprint() const noexcept { return expectedFingerprint_; }

 private:
  std::string address_, presented_, presentedFingerprint_, expectedFingerprint_;
};

// The trust-on-first-use rule. Without `insecure`, a recorded key must equal
// the presented one (surrounding white space ignored); an empty record
// accepts the key and passes it to `onNewKey`. With `insecure`, any key is
// accepted, and a recorded key is never replaced.
HostKeyCheck HostKeyCallback(std::string expectedKey, bool insecure, NewKeyFunc onNewKey);

struct DialOptions {
  // Time allowed to open the TCP connection.
  std::chrono::milliseconds connectTimeout{15000};
  // Time allowed for the SSH handshake and authentication once connected;
  // a server that accepts and then stays silent must not hang a deploy.
  std::chrono::milliseconds handshakeTimeout{15000};
  // The longest a command of the program's own (Run, RunPipe) may go
  // without a byte moving in either direction, and the longest any
  // operation waits for the server to answer a request; a link that stops
  // moving without a reset then fails with "stalled: ..." instead of
  // hanging. Zero: no limit.
  std::chrono::milliseconds idleLimit{std::chrono::minutes(2)};
  // How often a quiet connection sends a keep-alive message, so that
  // routers keep it and a dead peer is noticed. Zero: never.
  std::chrono::milliseconds keepAliveInterval{15000};
};

// One connection. Operations open their own session on it, one at a time;
// a Client is not meant to be used from two threads at once.
class Client {
 public:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Disconnects; later operations fail. Calling it again does nothing.
  void close();
  // "host:port", with an IPv6 host in brackets.
  const std::string& address() const;
  // The negotiated client-to-server cipher, for diagnostics.
  std::string cipher() const;

  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// "host:port", or "[host]:port" when the host contains a colon.
std::string joinHostPort(const std::string& host, int port);

// Connects to host:port (22 when port <= 0), checks the host key with
// HostKeyCallback and authenticates `user` with `privateKey` (OpenSSH or
// PEM text) only. Failures name "dial tcp <address>" for the TCP
// connection and "handshake failed" for everything after it, including
// "unable to authenticate" and host-key mismatches.
Client Dial(const std::string& host, const std::string& user, int port, const std::string& privateKey,
            const std::string& expectedHostKey, bool insecure, const NewKeyFunc& onNewKey = {},
            const DialOptions& options = {});

// The host key host:port presents (authorized-keys form), learned from
// the key exchange alone: nothing is authenticated. Failures read as
// Dial's ("dial tcp ...", "handshake failed: ...").
std::string PresentedHostKey(const std::string& host, int port, const DialOptions& options = {});

// Whether host:port accepts a connection and greets with an SSH banner
// within `limit` as `clock` counts it: the socket is watched in steps of
// 50 ms, each also slept on `clock`, so an answer is seen as soon as it
// comes and a test clock ends the wait after limit / 50 ms steps. Without
// an answer, `why` (when given) gets the reason ("connection refused",
// "no SSH banner within 5s").
bool AnswersSSH(const std::string& host, int port, dz::Clock& clock, std::chrono::milliseconds limit,
                std::string* why = nullptr);

}  // namespace dz::sshx
