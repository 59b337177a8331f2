// libssh is opened at its first use instead of being linked. Loading it
// maps OpenSSL and Kerberos and runs libssh's own initialisation, which
// `version`, `--help` and shell completion would otherwise pay for on
// every start. The functions below carry libssh's own names and
// signatures, so the SSH code calls libssh as usual; each one forwards to
// the loaded library. The program does not export these definitions, so
// libssh's calls into itself still reach its own code.
#include <dlfcn.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <string>

#include "base/error.hpp"

namespace {

#define DZ_LIBSSH_FUNCTIONS(X)     \
  X(ssh_channel_change_pty_size)   \
  X(ssh_channel_close)             \
  X(ssh_channel_free)              \
  X(ssh_channel_is_open)           \
  X(ssh_channel_new)               \
  X(ssh_channel_open_session)      \
  X(ssh_channel_request_exec)      \
  X(ssh_channel_request_pty_size)  \
  X(ssh_channel_request_shell)     \
  X(ssh_channel_send_eof)          \
  X(ssh_channel_window_size)       \
  X(ssh_channel_write)             \
  X(ssh_connect)                   \
  X(ssh_disconnect)                \
  X(ssh_event_add_session)         \
  X(ssh_event_dopoll)              \
  X(ssh_event_free)                \
  X(ssh_event_new)                 \
  X(ssh_event_remove_session)      \
  X(ssh_free)                      \
  X(ssh_get_cipher_out)            \
  X(ssh_get_error)                 \
  X(ssh_get_fd)                    \
  X(ssh_get_poll_flags)            \
  X(ssh_get_server_publickey)      \
  X(ssh_get_status)                \
  X(ssh_init)                      \
  X(ssh_is_connected)              \
  X(ssh_key_free)                  \
  X(ssh_key_type)                  \
  X(ssh_key_type_to_char)          \
  X(ssh_new)                       \
  X(ssh_options_set)               \
  X(ssh_pki_export_pubkey_base64)  \
  X(ssh_pki_import_privkey_base64) \
  X(ssh_remove_channel_callbacks)  \
  X(ssh_send_ignore)               \
  X(ssh_set_blocking)              \
  X(ssh_set_channel_callbacks)     \
  X(ssh_string_free_char)          \
  X(ssh_userauth_list)             \
  X(ssh_userauth_publickey)

struct LibSSH {
  void* handle = nullptr;
#define DZ_LIBSSH_MEMBER(name) decltype(&::name) name = nullptr;
  DZ_LIBSSH_FUNCTIONS(DZ_LIBSSH_MEMBER)
#undef DZ_LIBSSH_MEMBER
};

template <typename F>
void bind(void* handle, F& fn, const char* name) {
  void* sym = dlsym(handle, name);
  if (!sym) throw dz::Error(std::string("load libssh: missing ") + name);
  fn = reinterpret_cast<F>(sym);
}

LibSSH open() {
  LibSSH l;
  l.handle = dlopen("libssh.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!l.handle) {
    const char* why = dlerror();
    throw dz::Error(std::string("load libssh: ") + (why ? why : "unknown error"));
  }
#define DZ_LIBSSH_BIND(name) bind(l.handle, l.name, #name);
  DZ_LIBSSH_FUNCTIONS(DZ_LIBSSH_BIND)
#undef DZ_LIBSSH_BIND
  return l;
}

// Loaded once; a failed load is retried by the next call (the static's
// initialiser throws) and reported as "load libssh: …".
const LibSSH& lib() {
  static const LibSSH l = open();
  return l;
}

}  // namespace

extern "C" {

int ssh_channel_change_pty_size(ssh_channel channel, int cols, int rows) {
  return lib().ssh_channel_change_pty_size(channel, cols, rows);
}
int ssh_channel_close(ssh_channel channel) { return lib().ssh_channel_close(channel); }
void ssh_channel_free(ssh_channel channel) { lib().ssh_channel_free(channel); }
int ssh_channel_is_open(ssh_channel channel) { return lib().ssh_channel_is_open(channel); }
ssh_channel ssh_channel_new(ssh_session session) { return lib().ssh_channel_new(session); }
int ssh_channel_open_session(ssh_channel channel) { return lib().ssh_channel_open_session(channel); }
int ssh_channel_request_exec(ssh_channel channel, const char* cmd) {
  return lib().ssh_channel_request_exec(channel, cmd);
}
int ssh_channel_request_pty_size(ssh_channel channel, const char* term, int cols, int rows) {
  return lib().ssh_channel_request_pty_size(channel, term, cols, rows);
}
int ssh_channel_request_shell(ssh_channel channel) { return lib().ssh_channel_request_shell(channel); }
int ssh_channel_send_eof(ssh_channel channel) { return lib().ssh_channel_send_eof(channel); }
uint32_t ssh_channel_window_size(ssh_channel channel) { return lib().ssh_channel_window_size(channel); }
int ssh_channel_write(ssh_channel channel, const void* data, uint32_t len) {
  return lib().ssh_channel_write(channel, data, len);
}
int ssh_connect(ssh_session session) { return lib().ssh_connect(session); }
void ssh_disconnect(ssh_session session) { lib().ssh_disconnect(session); }
int ssh_event_add_session(ssh_event event, ssh_session session) { return lib().ssh_event_add_session(event, session); }
int ssh_event_dopoll(ssh_event event, int timeout) { return lib().ssh_event_dopoll(event, timeout); }
void ssh_event_free(ssh_event event) { lib().ssh_event_free(event); }
ssh_event ssh_event_new(void) { return lib().ssh_event_new(); }
int ssh_event_remove_session(ssh_event event, ssh_session session) {
  return lib().ssh_event_remove_session(event, session);
}
void ssh_free(ssh_session session) { lib().ssh_free(session); }
const char* ssh_get_cipher_out(ssh_session session) { return lib().ssh_get_cipher_out(session); }
const char* ssh_get_error(void* error) { return lib().ssh_get_error(error); }
socket_t ssh_get_fd(ssh_session session) { return lib().ssh_get_fd(session); }
int ssh_get_poll_flags(ssh_session session) { return lib().ssh_get_poll_flags(session); }
int ssh_get_server_publickey(ssh_session session, ssh_key* key) { return lib().ssh_get_server_publickey(session, key); }
int ssh_get_status(ssh_session session) { return lib().ssh_get_status(session); }
int ssh_init(void) { return lib().ssh_init(); }
int ssh_is_connected(ssh_session session) { return lib().ssh_is_connected(session); }
void ssh_key_free(ssh_key key) { lib().ssh_key_free(key); }
enum ssh_keytypes_e ssh_key_type(const ssh_key key) { return lib().ssh_key_type(key); }
const char* ssh_key_type_to_char(enum ssh_keytypes_e type) { return lib().ssh_key_type_to_char(type); }
ssh_session ssh_new(void) { return lib().ssh_new(); }
int ssh_options_set(ssh_session session, enum ssh_options_e type, const void* value) {
  return lib().ssh_options_set(session, type, value);
}
int ssh_pki_export_pubkey_base64(const ssh_key key, char** b64_key) {
  return lib().ssh_pki_export_pubkey_base64(key, b64_key);
}
int ssh_pki_import_privkey_base64(const char* b64_key, const char* passphrase, ssh_auth_callback auth_fn,
                                  void* auth_data, ssh_key* pkey) {
  return lib().ssh_pki_import_privkey_base64(b64_key, passphrase, auth_fn, auth_data, pkey);
}
int ssh_remove_channel_callbacks(ssh_channel channel, ssh_channel_callbacks cb) {
  return lib().ssh_remove_channel_callbacks(channel, cb);
}
int ssh_send_ignore(ssh_session session, const char* data) { return lib().ssh_send_ignore(session, data); }
void ssh_set_blocking(ssh_session session, int blocking) { lib().ssh_set_blocking(session, blocking); }
int ssh_set_channel_callbacks(ssh_channel channel, ssh_channel_callbacks cb) {
  return lib().ssh_set_channel_callbacks(channel, cb);
}
void ssh_string_free_char(char* s) { lib().ssh_string_free_char(s); }
int ssh_userauth_list(ssh_session session, const char* username) { return lib().ssh_userauth_list(session, username); }
int ssh_userauth_publickey(ssh_session session, const char* username, const ssh_key privkey) {
  return lib().ssh_userauth_publickey(session, username, privkey);
}

}  // extern "C"
