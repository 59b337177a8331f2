#include "sshx/client.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "base/units.hpp"
#include "sshx/client_impl.hpp"
#include "sshx/fingerprint.hpp"

namespace dz::sshx {

using Clock = std::chrono::steady_clock;

std::string sessionError(ssh_session s, const char* fallback) {
  const char* msg = s ? ssh_get_error(s) : nullptr;
  return msg && *msg ? std::string(msg) : std::string(fallback);
}

std::string formatDuration(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

bool waitSocket(ssh_session s, int timeoutMs) {
  pollfd p{};
  p.fd = ssh_get_fd(s);
  if (p.fd < 0) return true;  // let the library report the closed socket
  p.events = POLLIN;
  if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) p.events |= POLLOUT;
  for (;;) {
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    return rc != 0;
  }
}

namespace {

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::string systemReason(int err) { return toLower(std::strerror(err)); }

struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Connects one address; returns the socket or -1 with `reason` set.
int connectOne(const addrinfo* ai, Clock::time_point deadline, const DialOptions& options, std::string& reason) {
  FdGuard s{::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol)};
  if (s.fd < 0) {
    reason = "socket: " + systemReason(errno);
    return -1;
  }
  if (::connect(s.fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      reason = "connect: " + systemReason(errno);
      return -1;
    }
    pollfd p{s.fd, POLLOUT, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, remainingMs(deadline));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      reason = "connect: i/o timeout";
      return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (rc < 0)
      err = errno;
    else if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      err = errno;
    if (err != 0) {
      reason = "connect: " + systemReason(err);
      return -1;
    }
  }
  // Keystrokes of interactive shells should not wait for Nagle's algorithm;
  // bulk transfers write whole packets anyway.
  int one = 1;
  ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A peer that vanished without a reset is noticed by the kernel too: idle
  // probes, and sent data that stays unacknowledged for the idle limit.
  int idle = 30, interval = 10, count = 6;
  ::setsockopt(s.fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(s.fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(s.fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(s.fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  if (options.idleLimit.count() > 0) {
    unsigned int unacked = static_cast<unsigned int>(options.idleLimit.count());
    ::setsockopt(s.fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacked, sizeof unacked);
  }
  return s.release();
}

int dialTCP(const std::string& host, int port, const std::string& address, const DialOptions& options) {
  const auto timeout = options.connectTimeout;
  const auto deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? systemReason(errno) : toLower(::gai_strerror(rc));
    throw Error("dial tcp: lookup " + host + ": " + why);
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(res, ::freeaddrinfo);
  std::string reason = "no address found";
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = connectOne(ai, deadline, options, reason);
    if (fd >= 0) return fd;
    if (remainingMs(deadline) == 0) {
      reason = "connect: i/o timeout after " + formatSecondsOrMillis(timeout);
      break;
    }
  }
  throw Error("dial tcp " + address + ": " + reason);
}

// The numeric address of the connected peer: what the library is told the
// host is, since it need not resolve (or validate) the name itself.
std::string numericPeer(int fd, const std::string& fallback) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  char buf[NI_MAXHOST];
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 ||
      ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0)
    return fallback;
  return buf;
}

[[noreturn]] void handshakeFailed(const std::string& why) { throw Error("handshake failed: " + why); }

// Repeats a library call that answers `again` until it finishes, waiting
// for the socket in between; gives up at the deadline.
template <class F>
int untilDone(ssh_session s, int again, Clock::time_point deadline, std::chrono::milliseconds limit, F&& call) {
  for (;;) {
    int rc = call();
    if (rc != again) return rc;
    int left = remainingMs(deadline);
    if (left == 0 || !waitSocket(s, left))
      handshakeFailed("no answer from the server within " + formatSecondsOrMillis(limit));
  }
}

struct KeyHandle {
  ssh_key key = nullptr;
  ~KeyHandle() { ssh_key_free(key); }
};

// Refuses to prompt for a passphrase: the key must be usable unattended.
int noPassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

void parsePrivateKey(const std::string& text, KeyHandle& out) {
  std::string trimmed = trimSpace(text);
  const bool ok = !trimmed.empty() &&
                  ssh_pki_import_privkey_base64(trimmed.c_str(), nullptr, noPassphrase, nullptr, &out.key) == SSH_OK &&
                  out.key;
  sodium_memzero(trimmed.data(), trimmed.size());
  if (!ok) {
    // The key text itself never goes into the message.
    throw Error("parse private key: not an unencrypted OpenSSH or PEM private key");
  }
}

std::string renderKey(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return {};
  std::string out = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64;
  ssh_string_free_char(b64);
  return trimSpace(out);
}

// Host-key algorithms to offer first for a recorded key, so that a server
// holding several keys presents the one we know.
std::string preferredHostKeyAlgorithms(const std::string& expected) {
  static const std::vector<std::string> defaults = {"ssh-ed25519",         "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384",
                                                    "ecdsa-sha2-nistp256", "rsa-sha2-512",        "rsa-sha2-256"};
  std::string type = expected.substr(0, expected.find(' '));
  std::vector<std::string> first;
  if (type == "ssh-rsa")
    first = {"rsa-sha2-512", "rsa-sha2-256"};
  else
    for (const auto& a : defaults)
      if (a == type) first = {a};
  if (first.empty()) return {};
  std::string list = join(first, ",");
  for (const auto& a : defaults)
    if (std::find(first.begin(), first.end(), a) == first.end()) list += "," + a;
  return list;
}

std::string authMethods(int mask) {
  // Appended from views into one string: g++ 12 at -O3 takes the inlined
  // copy of a 20-character literal into a vector of strings for an
  // over-read (-Wstringop-overread, a false positive of that release).
  static constexpr std::pair<int, std::string_view> kMethods[] = {
      {SSH_AUTH_METHOD_PUBLICKEY, "publickey"}, {SSH_AUTH_METHOD_PASSWORD, "password"},
      {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"}, {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
      {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"}};
  std::string names;
  for (const auto& [bit, name] : kMethods) {
    if (!(mask & bit)) continue;
    if (!names.empty()) names += ',';
    names += name;
  }
  return names.empty() ? "none" : names;
}

void setOption(ssh_session s, ssh_options_e opt, const void* value, const char* what) {
  if (ssh_options_set(s, opt, value) != SSH_OK)
    throw Error(std::string("ssh options: ") + what + ": " + sessionError(s));
}

}  // namespace

namespace {

std::string fingerprintOrUnknown(const std::string& key) {
  try {
    return HostKeyFingerprint(key);
  } catch (const Error&) {
    return "(not a valid key)";
  }
}

}  // namespace

HostKeyMismatch::HostKeyMismatch(const std::string& address, const std::string& presentedKey,
                                 const std::string& expectedKey)
    : Error("host key mismatch for " + address + ": got " + quote(presentedKey) + ", expected " + quote(expectedKey) +
            " (use --insecure-skip-host-key to override)\n  presented key: " + fingerprintOrUnknown(presentedKey) +
            "\n  recorded key:  " + fingerprintOrUnknown(expectedKey)),
      address_(address),
      presented_(presentedKey),
      presentedFingerprint_(fingerprintOrUnknown(presentedKey)),
      expectedFingerprint_(fingerprintOrUnknown(expectedKey)) {}

HostKeyCheck HostKeyCallback(std::string expectedKey, bool insecure, NewKeyFunc onNewKey) {
  return [expected = trimSpace(expectedKey), insecure, onNewKey = std::move(onNewKey)](
             const std::string& address, const std::string& presentedKey) {
    std::string presented = trimSpace(presentedKey);
    if (expected.empty()) {
      if (onNewKey) onNewKey(presented);
      return;
    }
    if (insecure || presented == expected) return;
    throw HostKeyMismatch(address, presented, expected);
  };
}

std::string joinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

void Client::close() {
  if (impl_) impl_->close();
}

const std::string& Client::address() const { return impl_->address; }

std::string Client::cipher() const {
  const char* c = impl_->session ? ssh_get_cipher_out(impl_->session) : nullptr;
  return c ? c : "";
}

namespace {

// A session past the key exchange, and the host key the server presented.
struct Handshake {
  std::unique_ptr<Client::Impl> impl;
  std::string presentedKey;
  Clock::time_point deadline;
};

Handshake exchangeKeys(const std::string& host, const std::string& user, int port, const std::string& expectedHostKey,
                       const DialOptions& options) {
  initLibrary();
  Handshake h;
  h.impl = std::make_unique<Client::Impl>();
  h.impl->address = joinHostPort(host, port);
  h.impl->options = options;
  h.impl->session = ssh_new();
  if (!h.impl->session) throw Error("ssh: out of memory");
  ssh_session s = h.impl->session;

  // Nothing from the user's OpenSSH files: host keys and identity come from
  // the caller alone.
  bool no = false;
  setOption(s, SSH_OPTIONS_PROCESS_CONFIG, &no, "config");
  setOption(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null", "known hosts");
  setOption(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null", "known hosts");
  unsigned int uport = static_cast<unsigned int>(port);
  setOption(s, SSH_OPTIONS_PORT, &uport, "port");
  if (!user.empty()) setOption(s, SSH_OPTIONS_USER, user.c_str(), "user");
  std::string algorithms = preferredHostKeyAlgorithms(trimSpace(expectedHostKey));
  if (!algorithms.empty()) ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, algorithms.c_str());  // a preference only

  FdGuard sock{dialTCP(host, port, h.impl->address, options)};
  setOption(s, SSH_OPTIONS_HOST, numericPeer(sock.fd, host).c_str(), "host");
  setOption(s, SSH_OPTIONS_FD, &sock.fd, "socket");
  sock.release();  // closed with the session from here on (Impl::close)
  ssh_set_blocking(s, 0);

  h.deadline = Clock::now() + options.handshakeTimeout;
  int rc = untilDone(s, SSH_AGAIN, h.deadline, options.handshakeTimeout, [&] { return ssh_connect(s); });
  if (rc != SSH_OK) handshakeFailed(sessionError(s, "connection closed by the server"));

  KeyHandle serverKey;
  if (ssh_get_server_publickey(s, &serverKey.key) != SSH_OK) handshakeFailed("server sent no host key");
  h.presentedKey = renderKey(serverKey.key);
  if (h.presentedKey.empty()) handshakeFailed("cannot encode the server's host key");
  return h;
}

}  // namespace

std::string PresentedHostKey(const std::string& host, int port, const DialOptions& options) {
  return exchangeKeys(host, "", port <= 0 ? 22 : port, "", options).presentedKey;
}

Client Dial(const std::string& host, const std::string& user, int port, const std::string& privateKey,
            const std::string& expectedHostKey, bool insecure, const NewKeyFunc& onNewKey, const DialOptions& options) {
  initLibrary();
  KeyHandle key;
  parsePrivateKey(privateKey, key);
  if (port <= 0) port = 22;
  const HostKeyCheck checkHostKey = HostKeyCallback(expectedHostKey, insecure, onNewKey);
  Handshake h = exchangeKeys(host, user, port, expectedHostKey, options);
  auto impl = std::move(h.impl);
  ssh_session s = impl->session;
  const auto deadline = h.deadline;
  const auto limit = options.handshakeTimeout;
  try {
    checkHostKey(impl->address, h.presentedKey);
  } catch (...) {
    rethrowWithContext("handshake failed");
  }

  int rc = untilDone(s, SSH_AUTH_AGAIN, deadline, limit, [&] { return ssh_userauth_publickey(s, nullptr, key.key); });
  switch (rc) {
    case SSH_AUTH_SUCCESS:
      break;
    case SSH_AUTH_DENIED:
      handshakeFailed("unable to authenticate: the server rejected the public key (it accepts: " +
                      authMethods(ssh_userauth_list(s, nullptr)) + ")");
    case SSH_AUTH_PARTIAL:
      handshakeFailed("unable to authenticate: the server requires more than a public key (it accepts: " +
                      authMethods(ssh_userauth_list(s, nullptr)) + ")");
    default:
      handshakeFailed(sessionError(s, "connection closed during authentication"));
  }
  return Client(std::move(impl));
}

bool AnswersSSH(const std::string& host, int port, dz::Clock& clock, std::chrono::milliseconds limit,
                std::string* why) {
  constexpr std::chrono::milliseconds kStep{50};
  auto fail = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  if (port <= 0) port = 22;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
    return fail("the host name does not resolve");
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(res, ::freeaddrinfo);
  FdGuard s{::socket(res->ai_family, res->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, res->ai_protocol)};
  if (s.fd < 0) return fail("socket: " + systemReason(errno));
  if (::connect(s.fd, res->ai_addr, res->ai_addrlen) != 0 && errno != EINPROGRESS)
    return fail(systemReason(errno));
  const auto deadline = clock.monotonic() + limit;
  bool connected = false;
  std::string banner;
  for (;;) {
    // Each step waits for the socket for real and then counts on `clock`,
    // so a machine that answers is seen at once whatever the clock.
    pollfd p{s.fd, static_cast<short>(connected ? POLLIN : POLLOUT), 0};
    int rc = ::poll(&p, 1, static_cast<int>(kStep.count()));
    if (rc > 0 && !connected) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return fail(systemReason(err));
      connected = true;
      continue;
    }
    if (rc > 0 && connected) {
      char buf[256];
      ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
      if (n == 0) return fail("the server closed the connection without a banner");
      if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(systemReason(errno));
      if (n > 0) banner.append(buf, static_cast<size_t>(n));
      if (banner.size() >= 4) {
        if (banner.compare(0, 4, "SSH-") == 0) return true;
        return fail("the server answers, but not with SSH");
      }
      continue;
    }
    if (clock.monotonic() >= deadline)
      return fail(connected ? "no SSH banner within " + formatDuration(limit)
                            : "no connection within " + formatDuration(limit));
    clock.sleep(kStep);
  }
}

}  // namespace dz::sshx
