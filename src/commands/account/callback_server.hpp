#pragma once
// The loopback listener that receives the browser's login callback: plain
// HTTP on 127.0.0.1, one connection at a time, each answered and closed.
// A small server of our own rather than a general HTTP library, because
// linking one would load a TLS stack on every start of the program.
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace dz {

class CallbackServer {
 public:
  struct Request {
    std::string path;  // without the query
    // Query parameters, percent- and "+"-decoded; the first of repeated
    // keys is kept.
    std::map<std::string, std::string> params;
  };
  struct Reply {
    int status = 200;
    std::string contentType;
    std::string body;
  };
  // Called on the server's thread for every GET of `path`.
  using Handler = std::function<Reply(const Request&)>;

  // Listens on 127.0.0.1 on a port the system picks. Throws when it cannot.
  CallbackServer(std::string path, Handler handler);
  // Stops listening and waits for the server's thread.
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  int port() const noexcept { return port_; }

 private:
  void serve();
  void answer(int conn);

  std::string path_;
  Handler handler_;
  int listenFD_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace dz
