#include "support/fake_site.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>

namespace dz::testing {

std::optional<std::string> SiteRequest::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

FakeSite::FakeSite() : server_(std::make_unique<httplib::Server>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    SiteRequest rec{req.method, req.path, req.body, {}};
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      rec.headers.emplace(lower, v);
    }
    Answer answer;
    bool found = false;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(rec);
      auto it = answers_.find(req.path);
      if (it != answers_.end()) {
        answer = it->second;
        found = true;
      }
    }
    cv_.notify_all();
    if (!found) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = answer.status;
    if (answer.kind == Answer::Normal) {
      res.set_content(answer.body, "application/octet-stream");
      return;
    }
    const bool stall = answer.kind == Answer::Stalled;
    res.set_content_provider(answer.declaredLength, "application/octet-stream",
                             [this, answer, stall](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < answer.body.size()) {
                                 sink.write(answer.body.data() + offset, answer.body.size() - offset);
                                 return true;
                               }
                               if (stall) {
                                 std::unique_lock lock(mu_);
                                 cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
                               }
                               return false;  // drops the connection
                             });
  };
  // Without it small answers wait for the client's delayed ACK.
  server_->set_tcp_nodelay(true);
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake site: cannot bind a port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeSite::~FakeSite() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeSite::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeSite::serve(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mu_);
  answers_[path] = Answer{Answer::Normal, status, std::move(body), 0};
}

void FakeSite::truncate(const std::string& path, std::string body, size_t declaredLength) {
  std::lock_guard lock(mu_);
  answers_[path] = Answer{Answer::Truncated, 200, std::move(body), declaredLength};
}

void FakeSite::stall(const std::string& path, std::string prefix, size_t declaredLength) {
  std::lock_guard lock(mu_);
  answers_[path] = Answer{Answer::Stalled, 200, std::move(prefix), declaredLength};
}

std::vector<SiteRequest> FakeSite::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<SiteRequest> FakeSite::requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<SiteRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

bool FakeSite::waitForRequests(const std::string& path, size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                             [&](const SiteRequest& r) { return r.path == path; })) >= n;
  });
}

}  // namespace dz::testing
