#pragma once
// One curl multi handle that carries the transfers of many threads: HTTP/2
// streams side by side on one connection when the server speaks HTTP/2,
// otherwise up to `maxConnections` keep-alive HTTP/1.1 connections, reused.
// The multi handle is driven by one thread of its own, started with the
// first transfer and joined by the destructor; callers block until their
// transfer has ended.
#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/cancel.hpp"

namespace dz::http::detail {

class Multiplexer {
 public:
  // When `cancel` is set, its cancellation ends every transfer in flight
  // at once (CURLE_ABORTED_BY_CALLBACK).
  Multiplexer(size_t maxConnections, std::optional<CancelToken> cancel);
  // Only once no transfer is running (a caller holds the Multiplexer
  // while it waits).
  ~Multiplexer();
  Multiplexer(const Multiplexer&) = delete;
  Multiplexer& operator=(const Multiplexer&) = delete;

  struct Outcome {
    CURLcode result = CURLE_OK;
    // Set when the multi handle itself failed; `result` is then unset.
    CURLMcode multiError = CURLM_OK;
  };

  // Runs the transfer set up on `h` to its end. `h` must not be touched
  // by the caller until this returns.
  Outcome perform(CURL* h);

 private:
  struct Transfer {
    CURL* easy = nullptr;
    bool done = false;
    Outcome outcome;
  };

  const size_t maxConnections_;
  const std::optional<CancelToken> cancel_;

  std::mutex mu_;
  std::condition_variable finished_;
  // Guarded by mu_: transfers not yet handed to curl, the stop request,
  // and the failure that ended the driver (later transfers fail with it).
  std::vector<Transfer*> incoming_;
  bool stopping_ = false;
  CURLMcode broken_ = CURLM_OK;

  CURLM* multi_ = nullptr;  // created with the driver; used by it alone
  uint64_t cancelCallback_ = 0;
  std::thread driver_;

  // Under mu_: creates the multi handle and starts the driver.
  void start();
  void drive();
  // Runs curl until stopped (CURLM_OK) or until the multi handle fails.
  CURLMcode run(std::vector<Transfer*>& active);
  // Hands active[i] back to its caller and drops it from `active`.
  void finish(std::vector<Transfer*>& active, size_t i, Outcome outcome);
};

}  // namespace dz::http::detail
