#include "base/cancel.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace dz {

struct CancelToken::State {
  std::atomic<bool> cancelled{false};
  std::mutex mu;
  uint64_t nextID = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  std::lock_guard lock(state_->mu);
  if (state_->cancelled.exchange(true)) return;
  for (auto& [id, f] : state_->callbacks) f();
  state_->callbacks.clear();
}

bool CancelToken::cancelled() const noexcept { return state_->cancelled.load(); }

uint64_t CancelToken::onCancel(std::function<void()> f) const {
  std::lock_guard lock(state_->mu);
  uint64_t id = state_->nextID++;
  if (state_->cancelled) {
    f();
    return id;
  }
  state_->callbacks.emplace(id, std::move(f));
  return id;
}

void CancelToken::removeCallback(uint64_t id) const {
  std::lock_guard lock(state_->mu);
  state_->callbacks.erase(id);
}

}  // namespace dz
