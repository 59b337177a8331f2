/*
 * Worker threads claim indexes in ascending order from a shared counter and record each outcome
 * under one mutex, while the calling thread waits for the lowest index not yet taken and hands it
 * to done(). A failure, a cancel or the end of the caller's loop sets stop, after which no further
 * index is claimed. The caller then waits until nothing is running, joins the workers and only
 * then throws.
 */
#include "base/ordered_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace dz {

namespace {

enum class Outcome : unsigned char { pending, ok, failed };

struct Shared {
  std::mutex mu;
  std::condition_variable changed;
  size_t next = 0;     // the next task to start
  bool stop = false;   // no task starts any more
  size_t running = 0;  // tasks between start and end
  std::vector<Outcome> outcome;
  std::vector<std::exception_ptr> failure;  // by index, only for failed tasks
};

void work(Shared& s, size_t count, const std::function<void(size_t)>& task) {
  for (;;) {
    size_t i;
    {
      std::lock_guard lock(s.mu);
      if (s.stop || s.next >= count) return;
      i = s.next++;
      ++s.running;
    }
    // The task runs outside the lock, and its exception is kept for the caller because one that
    // left a thread function would terminate the process.
    std::exception_ptr err;
    try {
      task(i);
    } catch (...) {
      err = std::current_exception();
    }
    {
      std::lock_guard lock(s.mu);
      --s.running;
      if (err) {
        s.outcome[i] = Outcome::failed;
        s.failure[i] = err;
        s.stop = true;
      } else {
        s.outcome[i] = Outcome::ok;
      }
    }
    s.changed.notify_all();
  }
}

// Joins the workers on every way out of runInOrder.
class Crew {
 public:
  explicit Crew(Shared& s) : s_(s) {}
  ~Crew() {
    {
      // Without stop, an exception from done() would leave the joins below waiting for all the
      // remaining tasks to run.
      std::lock_guard lock(s_.mu);
      s_.stop = true;
    }
    for (auto& t : threads_) t.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  void start(std::function<void()> f) { threads_.emplace_back(std::move(f)); }

 private:
  Shared& s_;
  std::vector<std::thread> threads_;
};

void runOneByOne(size_t count, const CancelToken& cancel, const std::function<void(size_t)>& task,
                 const std::function<void(size_t)>& done) {
  for (size_t i = 0; i < count; ++i) {
    if (cancel.cancelled()) throw CancelledError();
    task(i);
    done(i);
  }
}

}  // namespace

void runInOrder(size_t count, size_t width, const CancelToken& cancel, const std::function<void(size_t)>& task,
                const std::function<void(size_t)>& done) {
  // A width of 0 becomes 1 and so takes the plain loop.
  width = std::clamp<size_t>(width, 1, kMaxOrderedWidth);
  if (width == 1 || count <= 1) return runOneByOne(count, cancel, task, done);

  Shared s;
  s.outcome.assign(count, Outcome::pending);
  s.failure.resize(count);
  const uint64_t wake = cancel.onCancel([&s] {
    {
      std::lock_guard lock(s.mu);
      s.stop = true;
    }
    s.changed.notify_all();
  });
  // Declared after s, so the callback is removed before the state it refers to is destroyed.
  struct Unregister {
    const CancelToken& token;
    uint64_t id;
    ~Unregister() { token.removeCallback(id); }
  } unregister{cancel, wake};

  std::exception_ptr failed;
  {
    Crew crew(s);
    for (size_t t = 0; t < std::min(width, count); ++t) crew.start([&s, count, &task] { work(s, count, task); });
    size_t taken = 0;
    // Declared after crew, so the mutex is released before the crew's destructor locks it.
    std::unique_lock lock(s.mu);
    while (taken < count) {
      // The second condition is for an index that was never claimed: once stop is set and nothing
      // runs, its outcome stays pending and waiting for it would never end.
      s.changed.wait(lock, [&] { return s.outcome[taken] != Outcome::pending || (s.stop && s.running == 0); });
      if (s.outcome[taken] == Outcome::ok) {
        // Workers can go on claiming and recording while done() runs.
        lock.unlock();
        done(taken++);
        lock.lock();
        continue;
      }
      if (s.outcome[taken] == Outcome::failed) {
        failed = s.failure[taken];
        break;
      }
      break;  // stopped, and this task never ran: a later one failed, or a cancel
    }
    s.stop = true;
    s.changed.wait(lock, [&] { return s.running == 0; });
    for (size_t i = taken; i < count && !failed; ++i)
      if (s.outcome[i] == Outcome::failed) failed = s.failure[i];
  }
  if (failed) std::rethrow_exception(failed);
  if (cancel.cancelled()) throw CancelledError();
}

}  // namespace dz
