#pragma once
// One task per company, all started together; results are read only after
// every task has finished, in the order the tasks finished.
#include <algorithm>
#include <condition_variable>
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

template <class R>
std::vector<CompanyResult<R>> fanOut(const std::vector<api::Company>& companies,
                                     const std::function<R(const api::Company&)>& fetch) {
  std::vector<CompanyResult<R>> arrived;
  arrived.reserve(companies.size());
  std::mutex mu;
  std::vector<std::thread> tasks;
  tasks.reserve(companies.size());
  for (const auto& company : companies) {
    tasks.emplace_back([&, company] {
      CompanyResult<R> r{company, std::nullopt, nullptr};
      try {
        r.value.emplace(fetch(company));
      } catch (...) {
        r.error = std::current_exception();
      }
      std::lock_guard lock(mu);
      arrived.push_back(std::move(r));
    });
  }
  for (auto& t : tasks) t.join();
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
