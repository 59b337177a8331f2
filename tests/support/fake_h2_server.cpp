/*
 * Runs a TLS HTTP/2 server on one thread: serve() polls the wake pipe, the listening socket and
 * the open connections, and passes incoming bytes through receive() to TLS and on to libnghttp2.
 * The nghttp2 callbacks fill one Stream per request; when the client ends it, requestComplete()
 * records the request, asks the handler and puts the answer into held_. answerReady() submits held
 * answers once they are due, and flush() carries nghttp2's frames through TLS to the socket. The
 * mutex mu_ guards the recorded requests and the counters, which tests read from their own
 * threads.
 */
#include "support/fake_h2_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "base/strings.hpp"

namespace dz::testing {

using Clock = std::chrono::steady_clock;

std::optional<std::string> H2Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (toLower(n) == toLower(name)) return v;
  return std::nullopt;
}

struct FakeH2Server::Stream {
  H2Request request;
  std::string answer;
  size_t sent = 0;
};

// TLS runs over memory buffers: bytes from the socket go into the SSL
// object, what it has to send is taken out and written to the socket.
struct FakeH2Server::Connection {
  FakeH2Server* server = nullptr;
  int fd = -1;
  int id = 0;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // owned by ssl
  BIO* out = nullptr;  // owned by ssl
  bool handshaken = false;
  nghttp2_session* session = nullptr;
  std::map<int32_t, std::unique_ptr<Stream>> streams;
  bool dropped = false;

  // The session goes first, while the streams its data sources point to still exist. SSL_free()
  // also frees both BIOs, so they must not be freed here.
  ~Connection() {
    if (session) nghttp2_session_del(session);
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
  Stream* stream(int32_t streamID) {
    auto it = streams.find(streamID);
    return it == streams.end() ? nullptr : it->second.get();
  }
};

// An answer waiting for its time.
struct FakeH2Server::Held {
  // A plain pointer, so an entry must leave held_ before its connection leaves open_. The stream
  // is kept by id, since the client may reset it while the answer waits.
  Connection* connection;
  int32_t stream;
  Clock::time_point arrived;
  H2Answer answer;
};

// libnghttp2's callbacks, with the connection as user data.
struct Callbacks {
  using Connection = FakeH2Server::Connection;

  // Opens a Stream for a new request. Trailers also arrive as HEADERS but in another category;
  // they are passed over so that they do not replace the stream already being filled.
  static int beginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto* c = static_cast<Connection*>(user);
    auto s = std::make_unique<FakeH2Server::Stream>();
    s->request.connection = c->id;
    c->streams[frame->hd.stream_id] = std::move(s);
    // Counted with the new stream included. A stream leaves the map in closed(), so one whose
    // answer is still held counts as open.
    std::lock_guard lock(c->server->mu_);
    c->server->peakOpenStreams_ = std::max(c->server->peakOpenStreams_, c->streams.size());
    return 0;
  }

  static int header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLen,
                    const uint8_t* value, size_t valueLen, uint8_t, void* user) {
    FakeH2Server::Stream* s = static_cast<Connection*>(user)->stream(frame->hd.stream_id);
    if (!s) return 0;
    std::string n(reinterpret_cast<const char*>(name), nameLen);
    std::string v(reinterpret_cast<const char*>(value), valueLen);
    if (n == ":method")
      s->request.method = std::move(v);
    else if (n == ":path")
      s->request.path = std::move(v);
    else if (!n.starts_with(":"))
      s->request.headers.emplace_back(std::move(n), std::move(v));
    return 0;
  }

  static int data(nghttp2_session*, uint8_t, int32_t stream, const uint8_t* data, size_t len, void* user) {
    if (FakeH2Server::Stream* s = static_cast<Connection*>(user)->stream(stream))
      s->request.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* c = static_cast<Connection*>(user);
    const bool ends = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
    if (ends)
      if (FakeH2Server::Stream* s = c->stream(frame->hd.stream_id))
        c->server->requestComplete(*c, frame->hd.stream_id, *s);
    return 0;
  }

  static int closed(nghttp2_session*, int32_t stream, uint32_t, void* user) {
    static_cast<Connection*>(user)->streams.erase(stream);
    return 0;
  }

  // nghttp2 calls this whenever it can send more of the body. With a body of 40000 bytes and a
  // length of 16384 it copies 16384, 16384 and 7232 bytes and sets EOF with the third; an empty
  // body sets EOF at once.
  static ssize_t readAnswer(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                            nghttp2_data_source* source, void*) {
    auto* s = static_cast<FakeH2Server::Stream*>(source->ptr);
    const size_t n = std::min(length, s->answer.size() - s->sent);
    std::memcpy(buf, s->answer.data() + s->sent, n);
    s->sent += n;
    if (s->sent == s->answer.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
};

FakeH2Server::FakeH2Server(Handler handler) : FakeH2Server(std::move(handler), Options{}) {}

namespace {

// Offers "h2" only: a client that cannot speak it gets no protocol.
int selectH2(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in, unsigned int inLen,
             void*) {
  static const unsigned char h2[] = {2, 'h', '2'};
  unsigned char* chosen = nullptr;
  // The fatal alert ends the handshake, so a client offering only other protocols never reaches
  // the HTTP/2 session.
  if (SSL_select_next_proto(&chosen, outLen, h2, sizeof h2, in, inLen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// A context with a fresh P-256 key and a self-signed certificate for
// IP:127.0.0.1; the certificate's PEM goes to `pem`.
SSL_CTX* makeTLS(std::string& pem) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  bool ok = key && cert && ctx;
  if (ok) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      ok = ok && ext && X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // The signature covers the fields and extensions, so it comes after all of them are set.
    ok = ok && X509_sign(cert, key, EVP_sha256()) && SSL_CTX_use_certificate(ctx, cert) &&
         SSL_CTX_use_PrivateKey(ctx, key);
    BIO* mem = BIO_new(BIO_s_mem());
    ok = ok && mem && PEM_write_bio_X509(mem, cert);
    char* data = nullptr;
    if (ok) {
      const long len = BIO_get_mem_data(mem, &data);
      pem.assign(data, static_cast<size_t>(len));
    }
    BIO_free(mem);
    SSL_CTX_set_alpn_select_cb(ctx, &selectH2, nullptr);
  }
  EVP_PKEY_free(key);
  X509_free(cert);
  if (!ok) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("fake HTTP/2 server: cannot make its certificate");
  }
  return ctx;
}

}  // namespace

FakeH2Server::FakeH2Server(Handler handler, Options options)
    : handler_(handler ? std::move(handler) : [](const H2Request&) { return H2Answer{}; }), options_(options) {
  tls_ = makeTLS(certificate_);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 asks the kernel for a free port, which getsockname() reads back. pipe2() comes last, so
  // when a step fails the listening socket is the only descriptor to close; the destructor does
  // not run after a throw here.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
    throw std::runtime_error("fake HTTP/2 server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// A byte on the pipe wakes poll() and ends serve(). Only after the join may this thread touch
// held_ and open_, and the held answers go before the connections they point to.
FakeH2Server::~FakeH2Server() {
  char c = 'x';
  while (::write(wakeFds_[1], &c, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  held_.clear();
  open_.clear();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string FakeH2Server::baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<H2Request> FakeH2Server::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t FakeH2Server::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

size_t FakeH2Server::peakOpenStreams() const {
  std::lock_guard lock(mu_);
  return peakOpenStreams_;
}

// requestComplete() notifies before it calls the handler, so a true result does not mean that the
// requests were answered.
bool FakeH2Server::waitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

void FakeH2Server::serve() {
  while (true) {
    // Slots 0 and 1 are the pipe and the listener, so slot i belongs to open_[i - 2]. accept()
    // only appends, and nothing is erased before the end of the round, which keeps that mapping
    // right.
    std::vector<pollfd> fds = {{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (const auto& c : open_) fds.push_back({c->fd, POLLIN, 0});
    // Sleep until the next held answer is due, if any.
    int timeout = -1;
    size_t arrivedSoFar = 0;
    {
      std::lock_guard lock(mu_);
      arrivedSoFar = requests_.size();
    }
    for (const Held& h : held_) {
      // The same rule as in answerReady(): with a delay of 50 ms, holdUntil 3 and a holdLimit of
      // 20 s, an answer is due 20 s after its request while two requests are in, and 50 ms after
      // it once the third has come.
      Clock::time_point due = h.arrived + options_.delay;
      if (arrivedSoFar < options_.holdUntil) due = std::max(due, h.arrived + options_.holdLimit);
      // Rounded up, because 0.4 ms cut to 0 would make poll() return at once, over and over, until
      // the answer is due.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
      // An overdue answer would give a negative timeout, which poll() takes as no limit.
      ms = std::max<decltype(ms)>(ms, 0);
      timeout = timeout < 0 ? static_cast<int>(ms) : std::min(timeout, static_cast<int>(ms));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) accept();
    // Connections accepted just now are not in `fds` yet.
    for (size_t i = 2; i < fds.size(); ++i)
      if (fds[i].revents && !receive(*open_[i - 2])) open_[i - 2]->dropped = true;
    // After receiving, so that a request which completes the holdUntil count releases the waiting
    // answers in the same round; before flushing, so that they also go out in it.
    answerReady();
    for (const auto& c : open_)
      if (!c->dropped && !flush(*c)) c->dropped = true;
    std::erase_if(held_, [](const Held& h) { return h.connection->dropped; });
    std::erase_if(open_, [](const auto& c) { return c->dropped; });
  }
}

void FakeH2Server::accept() {
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  auto c = std::make_unique<Connection>();
  c->server = this;
  c->fd = fd;
  // Answers are small writes that must not wait for the client's ACK.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  c->ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
  c->in = BIO_new(BIO_s_mem());
  c->out = BIO_new(BIO_s_mem());
  if (!c->ssl || !c->in || !c->out) {
    BIO_free(c->in);
    BIO_free(c->out);
    return;
  }
  SSL_set_bio(c->ssl, c->in, c->out);
  SSL_set_accept_state(c->ssl);
  {
    std::lock_guard lock(mu_);
    c->id = static_cast<int>(++connections_);
  }
  nghttp2_session_callbacks* cb = nullptr;
  nghttp2_session_callbacks_new(&cb);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cb, &Callbacks::beginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cb, &Callbacks::header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &Callbacks::data);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, &Callbacks::frame);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, &Callbacks::closed);
  nghttp2_session_server_new(&c->session, cb, c.get());
  nghttp2_session_callbacks_del(cb);
  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
  // This only queues the frame. flush() takes nothing from nghttp2 until the handshake is done,
  // and then SETTINGS goes out first, as HTTP/2 demands.
  nghttp2_submit_settings(c->session, NGHTTP2_FLAG_NONE, settings, 1);
  if (flush(*c)) open_.push_back(std::move(c));
}

bool FakeH2Server::receive(Connection& c) {
  uint8_t buf[16384];
  ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
  if (n <= 0 || BIO_write(c.in, buf, static_cast<int>(n)) != n) return false;
  if (!c.handshaken) {
    // WANT_READ means that the handshake needs more bytes from the client and is no error; the
    // reply TLS has produced so far goes out with flush().
    const int r = SSL_do_handshake(c.ssl);
    if (r != 1) return SSL_get_error(c.ssl, r) == SSL_ERROR_WANT_READ;
    c.handshaken = true;
  }
  // One recv() can bring several TLS records, or request data along with the end of the handshake.
  // Bytes left in the BIO would not wake poll(), so this reads until TLS wants more.
  while (true) {
    const int got = SSL_read(c.ssl, buf, sizeof buf);
    if (got <= 0) {
      if (SSL_get_error(c.ssl, got) != SSL_ERROR_WANT_READ) return false;
      break;
    }
    if (nghttp2_session_mem_recv(c.session, buf, static_cast<size_t>(got)) < 0) return false;
    if (c.dropped) return false;
  }
  return nghttp2_session_want_read(c.session) || nghttp2_session_want_write(c.session);
}

// Runs inside nghttp2_session_mem_recv(), so the answer is only queued and a drop only marked:
// freeing the connection here would destroy the session while it is still in use.
void FakeH2Server::requestComplete(Connection& c, int32_t stream, const Stream& s) {
  {
    std::lock_guard lock(mu_);
    requests_.push_back(s.request);
  }
  arrived_.notify_all();
  H2Answer answer = handler_(s.request);
  if (answer.dropConnection) {
    c.dropped = true;
    return;
  }
  held_.push_back(Held{&c, stream, Clock::now(), std::move(answer)});
}

void FakeH2Server::answerReady() {
  size_t arrivedSoFar = 0;
  {
    std::lock_guard lock(mu_);
    arrivedSoFar = requests_.size();
  }
  const auto now = Clock::now();
  std::erase_if(held_, [&](Held& h) {
    if (h.connection->dropped) return true;
    if (now < h.arrived + options_.delay) return false;
    if (arrivedSoFar < options_.holdUntil && now < h.arrived + options_.holdLimit) return false;
    Stream* s = h.connection->stream(h.stream);
    if (!s) return true;  // the client reset the stream
    // The body moves into the Stream, which outlives this entry, because nghttp2 reads it later,
    // from flush().
    s->answer = std::move(h.answer.body);
    // With its length announced, as servers send short answers: without
    // it, curl resets each stream it has read to the end, and libnghttp2
    // takes a flood of resets for an attack.
    std::vector<std::string> owned = {":status", std::to_string(h.answer.status), "content-length",
                                      std::to_string(s->answer.size())};
    for (auto& [n, v] : h.answer.headers) {
      owned.push_back(toLower(n));
      owned.push_back(v);
    }
    // Names and values alternate in `owned`. The entries point into its strings, so they are built
    // only after the last push_back, which could have moved them; nghttp2 copies them on submit.
    std::vector<nghttp2_nv> nva;
    for (size_t i = 0; i + 1 < owned.size(); i += 2)
      nva.push_back({reinterpret_cast<uint8_t*>(owned[i].data()), reinterpret_cast<uint8_t*>(owned[i + 1].data()),
                     owned[i].size(), owned[i + 1].size(), NGHTTP2_NV_FLAG_NONE});
    nghttp2_data_provider body{};
    body.source.ptr = s;
    body.read_callback = &Callbacks::readAnswer;
    nghttp2_submit_response(h.connection->session, h.stream, nva.data(), nva.size(), &body);
    return true;
  });
}

bool FakeH2Server::flush(Connection& c) {
  while (c.handshaken) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(c.session, &data);
    if (n < 0) return false;
    if (n == 0) break;
    if (SSL_write(c.ssl, data, static_cast<int>(n)) != n) return false;
  }
  char buf[16384];
  while (true) {
    // Reached before the handshake is done too, since TLS's own handshake replies leave this way.
    // An empty BIO means that all is sent.
    const int n = BIO_read(c.out, buf, sizeof buf);
    if (n <= 0) return true;
    for (int off = 0; off < n;) {
      // send() may take only part of the buffer. MSG_NOSIGNAL turns a closed peer into an error
      // instead of a SIGPIPE, which would end the test process.
      ssize_t w = ::send(c.fd, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      off += static_cast<int>(w);
    }
  }
}

}  // namespace dz::testing
