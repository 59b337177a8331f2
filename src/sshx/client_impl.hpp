#pragma once
// Shared between the connection and session code; not for other layers.
#include <libssh/libssh.h>
#include <unistd.h>

#include <string>

#include "sshx/client.hpp"

namespace dz::sshx {

struct Client::Impl {
  ssh_session session = nullptr;
  std::string address;
  DialOptions options;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { close(); }

  void close() {
    if (!session) return;
    // The socket was handed over with SSH_OPTIONS_FD, which libssh leaves
    // open from 0.10 on (it closes it itself only on some failures, and
    // then forgets it): ours to close, or the connection and the remote
    // command on it outlive the client.
    const int fd = ssh_get_fd(session);
    ssh_disconnect(session);
    ssh_free(session);
    session = nullptr;
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 10, 0)
    if (fd >= 0) ::close(fd);
#else
    (void)fd;
#endif
  }
};

// The library's last error for the session, or a fallback text.
std::string sessionError(ssh_session s, const char* fallback = "unknown error");

// "15s", or "300ms" for a limit that is not whole seconds.
std::string formatDuration(std::chrono::milliseconds d);

// Waits until the connection's socket can make progress on whatever the
// library is waiting for (reading, or flushing its output). Returns false
// when `timeoutMs` (-1: no limit) passed first.
bool waitSocket(ssh_session s, int timeoutMs);

}  // namespace dz::sshx
