#pragma once
// One look-up per company, run by a small pool of worker threads so that
// only a few requests are in flight however many companies there are;
// results are read only after every look-up has finished, in the order
// they finished.
#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "api/api_error.hpp"
#include "api/records.hpp"

namespace dz::commands {

template <class R>
struct CompanyResult {
  api::Company company;
  std::optional<R> value;
  std::exception_ptr error;
};

// At most this many look-ups run at once.
inline constexpr size_t kFanOutWorkers = 8;

// Starts one worker thread; tests replace it to make starting fail.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

inline std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

// Every worker is joined on every way out. A worker that cannot be started
// (no memory, a process limit) leaves the work to those that could; when
// none could, the error is reported.
template <class R>
std::vector<CompanyResult<R>> fanOut(const std::vector<api::Company>& companies,
                                     const std::function<R(const api::Company&)>& fetch,
                                     const ThreadStarter& start = startThread) {
  std::vector<CompanyResult<R>> arrived;
  arrived.reserve(companies.size());
  std::mutex mu;
  size_t next = 0;
  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard lock(mu);
        if (next == companies.size()) return;
        i = next++;
      }
      CompanyResult<R> r{companies[i], std::nullopt, nullptr};
      try {
        r.value.emplace(fetch(companies[i]));
      } catch (...) {
        r.error = std::current_exception();
      }
      std::lock_guard lock(mu);
      arrived.push_back(std::move(r));
    }
  };
  std::vector<std::thread> workers;
  struct JoinAll {
    std::vector<std::thread>& threads;
    ~JoinAll() {
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } joinAll{workers};
  const size_t wanted = std::min(kFanOutWorkers, companies.size());
  workers.reserve(wanted);
  std::exception_ptr startFailure;
  for (size_t n = 0; n < wanted; ++n) {
    try {
      workers.push_back(start(work));
    } catch (...) {
      startFailure = std::current_exception();
      break;
    }
  }
  if (workers.empty() && startFailure) {
    try {
      std::rethrow_exception(startFailure);
    } catch (const std::exception& e) {
      throw Error(std::string("start company look-ups: ") + e.what());
    }
  }
  for (auto& t : workers) t.join();
  return arrived;
}

// Lists across companies: a failed company is skipped; its error counts only
// when nothing was found at all. Sorted by company id, then item id.
template <class Item, class IdOf>
std::vector<std::pair<api::Company, Item>> listAcross(
    const std::vector<api::Company>& companies,
    const std::function<std::vector<Item>(const api::Company&)>& fetch, IdOf idOf) {
  auto results = fanOut<std::vector<Item>>(companies, fetch);
  std::vector<std::pair<api::Company, Item>> out;
  std::exception_ptr firstError;
  for (auto& r : results) {
    if (r.error) {
      if (!firstError) firstError = r.error;
      continue;
    }
    for (auto& item : *r.value) out.emplace_back(r.company, std::move(item));
  }
  if (out.empty() && firstError) std::rethrow_exception(firstError);
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    if (a.first.ID != b.first.ID) return a.first.ID < b.first.ID;
    return idOf(a.second) < idOf(b.second);
  });
  return out;
}

// Finds one resource: the first company that has it wins; 404s are
// ignored, the first other failure is reported when nobody had it.
template <class Item>
std::optional<std::pair<api::Company, Item>> findAcross(const std::vector<api::Company>& companies,
                                                        const std::function<Item(const api::Company&)>& fetch,
                                                        std::exception_ptr& failure) {
  auto results = fanOut<Item>(companies, fetch);
  failure = nullptr;
  for (auto& r : results) {
    if (r.value) return std::make_pair(r.company, std::move(*r.value));
    if (r.error && !api::isNotFoundAPIError(r.error) && !failure) failure = r.error;
  }
  return std::nullopt;
}

}  // namespace dz::commands
