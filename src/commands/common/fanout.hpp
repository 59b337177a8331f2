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
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/api_error.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "commands/common/display.hpp"
#include "term/visible.hpp"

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

// Called for a company whose listing failed while the listing goes on.
using CompanyFailure = std::function<void(const api::Company&, const std::exception_ptr&)>;

// Lists across companies: a failed company is skipped and reported to
// `onFailure`; when nothing was found at all, the first error is thrown
// instead (the others still reported). Sorted by company id, then item id.
template <class Item, class IdOf>
std::vector<std::pair<api::Company, Item>> listAcross(
    const std::vector<api::Company>& companies, const std::function<std::vector<Item>(const api::Company&)>& fetch,
    IdOf idOf, const CompanyFailure& onFailure = {}) {
  auto results = fanOut<std::vector<Item>>(companies, fetch);
  std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.company.ID < b.company.ID; });
  std::vector<std::pair<api::Company, Item>> out;
  std::vector<const CompanyResult<std::vector<Item>>*> failed;
  for (auto& r : results) {
    if (r.error) {
      failed.push_back(&r);
      continue;
    }
    for (auto& item : *r.value) out.emplace_back(r.company, std::move(item));
  }
  const bool nothing = out.empty() && !failed.empty();
  if (onFailure)
    for (size_t i = nothing ? 1 : 0; i < failed.size(); ++i) onFailure(failed[i]->company, failed[i]->error);
  if (nothing) std::rethrow_exception(failed.front()->error);
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    if (a.first.ID != b.first.ID) return a.first.ID < b.first.ID;
    return idOf(a.second) < idOf(b.second);
  });
  return out;
}

// Reports a company left out of a listing as one warning line on `err`,
// so a listing that lacks a company's `kind` never looks complete.
inline CompanyFailure warnLeftOutCompany(std::ostream& err, std::string kind) {
  return [&err, kind = std::move(kind)](const api::Company& c, const std::exception_ptr& e) {
    err << "Warning: could not list " << kind << " of company " << term::visible(companyLabel(c.ID, c.Name, c.Email))
        << ": " << term::visible(errorMessage(e)) << '\n';
  };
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
