/*
 * Serves HTTP or HTTPS through httplib on a loopback port and passes requests to dispatch() on
 * worker threads. A request is recorded first, then meets the first matching fault and, if that
 * does not settle it, the newest matching route; send() turns the resulting FakeResponse into
 * httplib's terms. Requests, faults, routes and the stop flag share mu_, and cv_ announces both
 * new requests and the stop. Handlers and other callbacks run without that lock, so they may call
 * back into the server. The destructor raises the flag, stops accepting, shuts the noted
 * connections down and then joins, in that order.
 */
#include "support/fake_http_server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "base/process.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty parts count: "/a/" gives "", "a" and "", so a trailing slash makes a path differ from the
// one without it. The views point into `path`.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Text that is not wholly a number in range gives 0, so "12x" and "" both come out as 0.
int64_t toInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The descriptor of this process's TCP connection from local port `local`
// to remote port `remote`, or -1.
int findConnection(int local, int remote) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    sockaddr_storage self{}, peer{};
    socklen_t selfLen = sizeof self, peerLen = sizeof peer;
    // Plain files fail getsockname(), and the listening socket, which shares the local port, fails
    // getpeername(). A client in the same process holds the other end with the ports swapped, so
    // comparing them in this direction picks the server's end.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLen) != 0 || portOf(self) != local) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 || portOf(peer) != remote) continue;
    found = fd;
    break;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

// The server's open connections, so stopping does not wait for idle
// keep-alive connections to time out. A handler notes the connection its
// thread serves with a duplicate descriptor (found while the connection
// is surely open, so it cannot name anything else); the worker drops it
// when the connection ends; stopping shuts every noted connection down,
// which wakes the worker waiting on it.
class OpenConnections {
 public:
  ~OpenConnections() {
    for (auto& [thread, fd] : fds_) ::close(fd);
  }

  void note(int localPort, int remotePort) {
    std::lock_guard lock(mu_);
    // A worker serves one connection until it ends, so later keep-alive requests on it need no new
    // search.
    if (fds_.count(std::this_thread::get_id())) return;
    int fd = findConnection(localPort, remotePort);
    if (fd < 0) return;
    // httplib closes its own descriptor when it is finished, and the number could then be reused;
    // the duplicate stays valid until done().
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    fds_[std::this_thread::get_id()] = copy;
    // A connection noted after shutdownAll() went through the map would otherwise be missed and
    // hold up the destructor.
    if (stopping_) ::shutdown(copy, SHUT_RDWR);
  }

  void done() {
    std::lock_guard lock(mu_);
    auto it = fds_.find(std::this_thread::get_id());
    if (it == fds_.end()) return;
    ::close(it->second);
    fds_.erase(it);
  }

  // Ends the connection the calling handler serves, as a crashing server
  // would: the client reads the end of the stream instead of an answer.
  void dropCurrent() {
    std::lock_guard lock(mu_);
    auto it = fds_.find(std::this_thread::get_id());
    if (it != fds_.end()) ::shutdown(it->second, SHUT_RDWR);
  }

  void shutdownAll() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [thread, fd] : fds_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  std::mutex mu_;
  std::map<std::thread::id, int> fds_;
  bool stopping_ = false;
};

namespace {

// httplib's thread pool, telling the connections when a worker is done
// with one.
class TrackingQueue final : public httplib::TaskQueue {
 public:
  TrackingQueue(std::shared_ptr<OpenConnections> connections, size_t threads)
      : pool_(threads), connections_(std::move(connections)) {}
  // httplib queues one task per connection. done() follows on the same thread, whose id is the key
  // in the map, and the captured shared_ptr keeps that map alive while tasks still run.
  void enqueue(std::function<void()> fn) override {
    pool_.enqueue([fn = std::move(fn), c = connections_] {
      fn();
      c->done();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::shared_ptr<OpenConnections> connections_;
};

}  // namespace

std::string percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plusIsSpace) {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. An incomplete or malformed escape such as "%4" or
      // "%zz" is copied as it stands.
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---- RecordedRequest / FakeRequest / FakeResponse ----

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) return v;
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::query(std::string_view key) const {
  // Tells a missing key from an empty one: with "a=1&b", a gives "1", b gives "" and c gives
  // nullopt. The first match wins when a key repeats.
  if (!hasQuery) return std::nullopt;
  std::string_view q = rawQuery;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    size_t eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq), true) == key)
      return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

json::Value RecordedRequest::json() const { return json::parse(body); }

const std::string& FakeRequest::param(const std::string& name) const {
  auto it = params_.find(name);
  if (it == params_.end()) throw std::logic_error("route has no parameter " + name);
  return it->second;
}

int64_t FakeRequest::id(const std::string& name) const { return toInt(param(name)); }

FakeResponse FakeResponse::json(const json::Value& v, int status) {
  FakeResponse r;
  r.status = status;
  r.body = json::write(v);
  return r;
}

FakeResponse FakeResponse::text(int status, std::string body, std::string contentType) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}

FakeResponse FakeResponse::empty(int status) {
  FakeResponse r;
  r.status = status;
  // With neither a type nor a body, send() sets no content at all.
  r.contentType.clear();
  return r;
}

FakeResponse FakeResponse::error(int status, std::string_view message) {
  return json(json::Object{{"error", std::string(message)}}, status);
}

// For a body shorter than `declaredLength`: send() delivers the body and then breaks the
// connection off, at once or, with `stall`, after a wait.
FakeResponse FakeResponse::cutShort(std::string body, size_t declaredLength, bool stall) {
  FakeResponse r = text(200, std::move(body), "application/octet-stream");
  r.declaredLength = declaredLength;
  r.stall = stall;
  return r;
}

// ---- matching ----

bool matchPattern(std::string_view pattern, std::string_view path, std::map<std::string, std::string>* params) {
  auto want = segments(pattern);
  auto got = segments(path);
  if (want.size() != got.size()) return false;
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < want.size(); ++i) {
    std::string_view w = want[i];
    if (w.size() >= 2 && w.front() == '{' && w.back() == '}') {
      if (got[i].empty()) return false;
      // Stored as given, without decoding, so "a%2Fb" stays one segment. If a name occurs twice in
      // the pattern, its first value is kept.
      found.emplace(std::string(w.substr(1, w.size() - 2)), std::string(got[i]));
    } else if (w != got[i]) {
      return false;
    }
  }
  // Written only on a full match, so a failed try leaves the caller's map as it was.
  if (params) *params = std::move(found);
  return true;
}

// ---- server ----

class SinkStream final : public FakeStream {
 public:
  SinkStream(FakeHTTPServer& server, httplib::DataSink& sink) : server_(server), sink_(sink) {}
  bool write(std::string_view chunk) override {
    {
      std::lock_guard lock(server_.mu_);
      if (server_.stopping_) return false;
    }
    return sink_.write(chunk.data(), chunk.size());
  }
  bool wait(std::chrono::milliseconds d) override { return server_.pause(d); }

 private:
  FakeHTTPServer& server_;
  httplib::DataSink& sink_;
};

FakeHTTPServer::FakeHTTPServer() : FakeHTTPServer(Options{}) {}

FakeHTTPServer::FakeHTTPServer(Options options) : options_(options), connections_(std::make_shared<OpenConnections>()) {
  if (options_.https) {
    certDir_ = std::make_unique<TempDir>();
    auto cert = (*certDir_ / "cert.pem").string();
    auto key = (*certDir_ / "key.pem").string();
    // Clients compare an IP address with the subjectAltName, not with the common name, hence
    // -addext below. With -nodes the key is not encrypted, so httplib can load it without a
    // passphrase.
    ProcessSpec spec;
    spec.argv = {"openssl",
                 "req",
                 "-x509",
                 "-newkey",
                 "ec",
                 "-pkeyopt",
                 "ec_paramgen_curve:prime256v1",
                 "-nodes",
                 "-keyout",
                 key,
                 "-out",
                 cert,
                 "-days",
                 "1",
                 "-subj",
                 "/CN=127.0.0.1",
                 "-addext",
                 "subjectAltName=IP:127.0.0.1"};
    spec.env = Environment::fromProcess();
    spec.captureStdout = true;
    spec.captureStderr = true;
    auto r = runProcess(spec);
    if (r.exitCode != 0) throw std::runtime_error("openssl req failed: " + r.err);
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("fake HTTP server: setup failed");
  // Headers and body go out as separate writes; without this each answer
  // waits for the client's delayed ACK.
  server_->set_tcp_nodelay(true);
  const size_t threads = options_.threads > 0 ? options_.threads : CPPHTTPLIB_THREAD_POOL_COUNT;
  server_->new_task_queue = [c = connections_, threads] { return new TrackingQueue(c, threads); };

  // httplib sees one catch-all handler; the matching happens in dispatch(), so routes and faults
  // can be added while the server runs.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake HTTP server: cannot bind a port");
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    // Lets the loop below end when listening fails at once, since is_running() would then never
    // turn true.
    listenEnded_ = true;
  });
  // stop() before the accept loop runs would be lost and leave it running.
  while (!server_->is_running() && !listenEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag goes up before anything else, so that handlers waiting in pause() or in a stalled
// answer return. shutdownAll() must precede the join: the server thread waits for its workers, and
// those may be blocked reading an idle connection.
FakeHTTPServer::~FakeHTTPServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  connections_->shutdownAll();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHTTPServer::baseURL() const {
  return std::string(options_.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// True when the whole time has passed, false when the server is stopping. Each new request also
// notifies cv_, and the predicate keeps those wake-ups from cutting the pause short.
bool FakeHTTPServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

// The same method and pattern replaces the handler in its old place; anything else is appended,
// and dispatch() searches from the back. With "/a/{x}" and then "/a/b" registered, a request for
// /a/b goes to the second.
void FakeHTTPServer::route(const std::string& method, const std::string& pattern, Handler handler) {
  std::lock_guard lock(mu_);
  for (auto& r : routes_) {
    if (r.method == method && r.pattern == pattern) {
      r.handler = std::move(handler);
      return;
    }
  }
  routes_.push_back(Route{method, pattern, std::move(handler)});
}

// Faults queue up in order and a request takes the oldest that matches, so several with limited
// counts on one pattern play out one after another.
void FakeHTTPServer::inject(const std::string& method, const std::string& pattern, Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(PendingFault{method, pattern, std::move(fault)});
}

void FakeHTTPServer::fail(const std::string& method, const std::string& pattern, int status, std::string body,
                          int times) {
  Fault f;
  f.answer = FakeResponse::text(status, std::move(body));
  f.times = times;
  inject(method, pattern, std::move(f));
}

// The fault carries no answer, so after the pause the request goes on to its route.
void FakeHTTPServer::delay(const std::string& method, const std::string& pattern, std::chrono::milliseconds d,
                           int times) {
  Fault f;
  f.delay = d;
  f.times = times;
  inject(method, pattern, std::move(f));
}

std::vector<RecordedRequest> FakeHTTPServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeHTTPServer::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

RecordedRequest FakeHTTPServer::lastRequest() const {
  std::lock_guard lock(mu_);
  if (requests_.empty()) {
    ADD_FAILURE() << "the fake HTTP server received no request";
    return {};
  }
  return requests_.back();
}

void FakeHTTPServer::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// Counts the requests since the last clearRequests(). They are recorded before they are answered,
// so a true result does not mean that the handler has run.
bool FakeHTTPServer::waitForRequests(std::string_view path, size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                             [&](const RecordedRequest& r) { return r.path == path; })) >= n;
  });
}

void FakeHTTPServer::send(const FakeResponse& r, httplib::Response& res) {
  res.status = r.status;
  for (const auto& [name, value] : r.headers) res.set_header(name, value);
  if (r.stream) {
    // The provider runs after dispatch() has returned, so it needs its own copy of the callback
    // instead of a reference into `r`.
    auto fn = r.stream;
    res.set_chunked_content_provider(r.contentType, [this, fn](size_t, httplib::DataSink& sink) {
      SinkStream s(*this, sink);
      fn(s);
      sink.done();
      return true;
    });
  } else if (r.declaredLength) {
    res.set_content_provider(*r.declaredLength, r.contentType,
                             [this, body = r.body, stall = r.stall](size_t offset, size_t, httplib::DataSink& sink) {
                               // httplib calls again until the declared length is reached. With 10
                               // bytes of body and 100 declared, the first call sends the 10; the
                               // second comes with offset 10 and returns false, which leaves the
                               // client 90 bytes short.
                               if (offset < body.size()) {
                                 sink.write(body.data() + offset, body.size() - offset);
                                 return true;
                               }
                               if (stall) {
                                 std::unique_lock lock(mu_);
                                 cv_.wait_for(lock, std::chrono::minutes(1), [this] { return stopping_; });
                               }
                               return false;  // drops the connection
                             });
  } else if (!r.contentType.empty() || !r.body.empty()) {
    res.set_content(r.body, r.contentType.empty() ? "text/plain" : r.contentType.c_str());
  }
}

void FakeHTTPServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  connections_->note(port_, req.remote_port);
  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  // Split from the raw target, so that percent escapes are kept. "/x?" has a query that is empty,
  // while "/x" has none.
  size_t qmark = rec.target.find('?');
  rec.path = rec.target.substr(0, qmark);
  if (qmark != std::string::npos) {
    rec.hasQuery = true;
    rec.rawQuery = rec.target.substr(qmark + 1);
  }
  for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
  rec.body = req.body;
  rec.remotePort = req.remote_port;

  auto matches = [&](const std::string& method, const std::string& pattern,
                     std::map<std::string, std::string>* params) {
    return (method == "*" || method == rec.method) && matchPattern(pattern, rec.path, params);
  };

  std::optional<Fault> fault;
  {
    // Recording and choosing the fault happen under one lock, so two parallel requests cannot both
    // use up the last turn of the same fault.
    std::lock_guard lock(mu_);
    requests_.push_back(rec);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (!matches(it->method, it->pattern, nullptr)) continue;
      fault = it->fault;
      // A count of 0 or less never runs out. Erasing invalidates the iterator, so the loop must be
      // left right after it.
      if (it->fault.times > 0 && --it->fault.times == 0) faults_.erase(it);
      break;
    }
  }
  cv_.notify_all();

  if (fault) {
    // The order is callback, delay, drop, answer. A fault with neither a drop nor an answer falls
    // through to the route.
    if (fault->before) fault->before(rec);
    if (fault->delay.count() > 0 && !pause(fault->delay)) {
      send(FakeResponse::text(503, "shutting down"), res);
      return;
    }
    if (fault->dropConnection) {
      connections_->dropCurrent();
      return;
    }
    if (fault->answer) {
      send(*fault->answer, res);
      return;
    }
  }

  Handler handler;
  std::map<std::string, std::string> params;
  {
    // The handler is copied out and run without the lock, so it can call route() or requests() and
    // does not hold up other workers.
    std::lock_guard lock(mu_);
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (!matches(it->method, it->pattern, &params)) continue;
      handler = it->handler;
      break;
    }
  }
  send(handler ? handler(FakeRequest(rec, std::move(params))) : FakeResponse::text(404, "404 page not found"), res);
}

}  // namespace dz::testing
