#include "support/sshd_fixture.hpp"

#include "support/daemon_child.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/env.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"

namespace fs = std::filesystem;

namespace dz::testing {

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

// The ssh client refuses a private key file that other users can read, hence the owner-only mode.
void writePrivate(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
}

// A port that was free a moment ago; the server binds it right after.
int pickPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays 0, so bind lets the kernel choose a free port and getsockname reads the choice
  // back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(std::string("sshd fixture: no free port: ") + std::strerror(errno));
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// True once something on the port answers with an SSH banner.
bool bannerSeen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    pollfd p{fd, POLLIN, 0};
    char buf[4] = {};
    // The poll limits the wait for the first byte to 2 seconds; MSG_WAITALL then collects all four
    // even when they arrive in pieces. A peer that accepts but stays silent counts as not ready.
    if (::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, sizeof buf, MSG_WAITALL) == 4) ok = std::string(buf, 4) == "SSH-";
  }
  ::close(fd);
  return ok;
}

// Goes by the effective user id, because an sshd that does not run as root can only log in the
// user it runs as.
std::string currentUser() {
  if (passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
  throw std::runtime_error("sshd fixture: cannot name the current user");
}

}  // namespace

SshdFixture::SshdFixture() : user_(currentUser()), clientKey_(sshx::GenerateKeyPair("dz-test")) {
  if (::access(kSshd, X_OK) != 0) throw std::runtime_error("sshd fixture: /usr/sbin/sshd is not installed");
  // The privilege-separation directory sshd insists on when run as root.
  if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
  fs::create_directories(binDir());
  fs::create_directories(dir_ / "home");
  writePrivate(clientKeyFile(), clientKey_.PrivateKeyOpenSSH);
  authorize(clientKey_.PublicKeyAuthz);
  writeHostKey();
  start();
}

SshdFixture::~SshdFixture() { stop(); }

std::string SshdFixture::address() const { return host() + ":" + std::to_string(port_); }

// An existing script of the same name is replaced.
fs::path SshdFixture::addScript(const std::string& name, const std::string& body) const {
  fs::path p = binDir() / name;
  std::ofstream(p, std::ios::binary | std::ios::trunc) << body;
  fs::permissions(p, fs::perms(0755));
  return p;
}

// Appends, so earlier keys stay valid. sshd reads the file at each login, so a key added while it
// runs works without a restart.
void SshdFixture::authorize(const std::string& publicKeyLine) const {
  std::ofstream(dir_ / "authorized_keys", std::ios::app) << trimSpace(publicKeyLine) << "\n";
}

void SshdFixture::writeHostKey() {
  fs::path key = dir_ / "host_ed25519";
  // ssh-keygen asks before it overwrites a key file, so the old pair has to go first.
  fs::remove(key);
  fs::remove(key.string() + ".pub");
  ProcessSpec spec;
  spec.argv = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key.string()};
  spec.env = Environment::fromProcess();
  spec.captureStdout = spec.captureStderr = true;
  auto r = runProcess(spec);
  if (r.exitCode != 0) throw std::runtime_error("sshd fixture: ssh-keygen failed: " + r.err);
  hostKey_ = trimSpace(dir_.read("host_ed25519.pub"));
}

// A running sshd keeps the key it has loaded, hence the restart. launch rewrites known_hosts with
// the new key, while a caller still holding the old key sees a mismatch. A stopped server is
// running afterwards.
std::string SshdFixture::replaceHostKey() {
  stop();
  writeHostKey();
  start();
  return hostKey_;
}

void SshdFixture::writeConfig() const {
  std::ostringstream c;
  c << "Port " << port_ << "\n"
    << "ListenAddress " << host() << "\n"
    << "HostKey " << (dir_ / "host_ed25519").string() << "\n"
    << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "\n"
    << "PidFile none\n"
    << "StrictModes no\n"
    << "UsePAM no\n"
    << "PermitRootLogin yes\n"
    << "PubkeyAuthentication yes\n"
    << "PasswordAuthentication no\n"
    << "KbdInteractiveAuthentication no\n"
    << "PrintMotd no\n"
    << "PrintLastLog no\n"
    << "UseDNS no\n"
    // HOME points into the fixture so that the remote shell reads none of
    // the machine's own start-up files (a root .bashrc that rehashes a
    // version manager races itself when many sessions start at once).
    << "SetEnv PATH=" << binDir().string() << ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    << " HOME=" << (dir_ / "home").string() << "\n";
  std::ofstream(dir_ / "sshd_config", std::ios::trunc) << c.str();
}

bool SshdFixture::launch() {
  writeConfig();
  std::ofstream(knownHostsFile(), std::ios::trunc) << "[" << host() << "]:" << port_ << " " << hostKey_ << "\n";

  std::string config = (dir_ / "sshd_config").string();
  // A group of its own: stopping the server ends its sessions and the
  // remote commands they run as well.
  try {
    pid_ = startDaemon(kSshd, {kSshd, "-D", "-e", "-f", config}, dir_ / "sshd.log");
  } catch (const std::exception& e) {
    pid_ = -1;
    throw std::runtime_error(std::string("sshd fixture: cannot start sshd: ") + e.what());
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;  // exited: most likely the port was taken meanwhile
    }
    if (bannerSeen(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  return false;
}

// Does nothing when already running. On the first start port_ is 0 and each of the five attempts
// picks a new port; after a stop, all attempts keep the old one.
void SshdFixture::start() {
  if (running()) return;
  const bool keepPort = port_ > 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!keepPort) port_ = pickPort();
    if (launch()) return;
  }
  throw std::runtime_error("sshd fixture: sshd did not start; its log:\n" + log());
}

void SshdFixture::stop() {
  if (pid_ <= 0) return;
  // The listener and every session process (each one's remote commands
  // included) are in the server's group: nothing of it outlives the stop,
  // or the test program.
  ::kill(-pid_, SIGTERM);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

sshx::Client SshdFixture::dial(const sshx::DialOptions& options) const {
  return sshx::Dial(host(), user_, port_, clientKey_.PrivateKeyOpenSSH, hostKey_, false, {}, options);
}

// The host comes last, so a remote command can be appended. The options keep the user's own ssh
// config, agent keys and known hosts out, and BatchMode makes ssh fail where it would otherwise
// prompt.
std::vector<std::string> SshdFixture::sshArgs() const {
  return {"ssh",
          "-F",
          "none",
          "-i",
          clientKeyFile().string(),
          "-p",
          std::to_string(port_),
          "-o",
          "IdentitiesOnly=yes",
          "-o",
          "BatchMode=yes",
          "-o",
          "StrictHostKeyChecking=yes",
          "-o",
          "UserKnownHostsFile=" + knownHostsFile().string(),
          "-o",
          "GlobalKnownHostsFile=/dev/null",
          "-o",
          "LogLevel=ERROR",
          "-l",
          user_,
          host()};
}

std::string SshdFixture::log() const { return dir_.read("sshd.log"); }

}  // namespace dz::testing
