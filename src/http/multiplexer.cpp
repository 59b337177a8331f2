#include "http/multiplexer.hpp"

#include <algorithm>

namespace dz::http::detail {

namespace {

// The driver looks at the stop request and the token at least this often,
// even if a wake-up were lost.
constexpr int kPollMs = 1000;

}  // namespace

Multiplexer::Multiplexer(size_t maxConnections, std::optional<CancelToken> cancel)
    : maxConnections_(std::max<size_t>(maxConnections, 1)), cancel_(std::move(cancel)) {}

Multiplexer::~Multiplexer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  if (driver_.joinable()) {
    curl_multi_wakeup(multi_);
    driver_.join();
  }
  if (!multi_) return;
  if (cancel_) cancel_->removeCallback(cancelCallback_);
  curl_multi_cleanup(multi_);
}

void Multiplexer::start() {
  multi_ = curl_multi_init();
  if (!multi_) {
    broken_ = CURLM_OUT_OF_MEMORY;
    return;
  }
  // Streams side by side on one HTTP/2 connection; for HTTP/1.1, at most
  // maxConnections_ connections, each kept open for the next request.
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(maxConnections_));
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(maxConnections_));
  if (cancel_) {
    CURLM* multi = multi_;
    cancelCallback_ = cancel_->onCancel([multi] { curl_multi_wakeup(multi); });
  }
  try {
    driver_ = std::thread([this] { drive(); });
  } catch (...) {
    if (cancel_) cancel_->removeCallback(cancelCallback_);
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    throw;
  }
}

Multiplexer::Outcome Multiplexer::perform(CURL* h) {
  Transfer t{.easy = h, .done = false, .outcome = {}};
  std::unique_lock lock(mu_);
  if (!multi_ && broken_ == CURLM_OK) start();
  if (broken_ != CURLM_OK) return Outcome{.result = CURLE_OK, .multiError = broken_};
  incoming_.push_back(&t);
  curl_multi_wakeup(multi_);
  finished_.wait(lock, [&] { return t.done; });
  return t.outcome;
}

void Multiplexer::drive() {
  std::vector<Transfer*> active;
  CURLMcode failure = CURLM_OUT_OF_MEMORY;
  try {
    failure = run(active);
  } catch (...) {
    // std::bad_alloc: handled as curl's own lack of memory.
  }
  if (failure == CURLM_OK) return;
  // The multi handle cannot go on: every transfer, running or waiting,
  // ends with its failure, and so does every later one.
  for (Transfer* t : active) curl_multi_remove_handle(multi_, t->easy);
  std::lock_guard lock(mu_);
  broken_ = failure;
  for (auto* list : {&active, &incoming_}) {
    for (Transfer* t : *list) {
      t->outcome.multiError = failure;
      t->done = true;
    }
  }
  incoming_.clear();
  finished_.notify_all();
}

CURLMcode Multiplexer::run(std::vector<Transfer*>& active) {
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return CURLM_OK;
      active.reserve(active.size() + incoming_.size());
      for (Transfer* t : incoming_) {
        if (CURLMcode mc = curl_multi_add_handle(multi_, t->easy); mc != CURLM_OK) {
          t->outcome.multiError = mc;
          t->done = true;
          finished_.notify_all();
          continue;
        }
        active.push_back(t);
      }
      incoming_.clear();
    }
    if (cancel_ && cancel_->cancelled())
      while (!active.empty()) finish(active, active.size() - 1, Outcome{.result = CURLE_ABORTED_BY_CALLBACK});

    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) return mc;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode result = msg->data.result;
      auto it = std::find_if(active.begin(), active.end(), [&](const Transfer* t) { return t->easy == easy; });
      if (it != active.end()) finish(active, static_cast<size_t>(it - active.begin()), Outcome{.result = result});
    }
    if (CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr); mc != CURLM_OK) return mc;
  }
}

void Multiplexer::finish(std::vector<Transfer*>& active, size_t i, Outcome outcome) {
  Transfer* t = active[i];
  active[i] = active.back();
  active.pop_back();
  curl_multi_remove_handle(multi_, t->easy);
  std::lock_guard lock(mu_);
  // The caller may return, and `t` be gone, as soon as the lock is let go.
  t->outcome = outcome;
  t->done = true;
  finished_.notify_all();
}

}  // namespace dz::http::detail
