// runInOrder: results taken in index order while tasks end in any order,
// the first failure, cancelling, and every thread ended on each way out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/ordered_pool.hpp"

namespace dz::testing {
namespace {

using namespace std::chrono_literals;

// Lets tasks end only in the order the test releases them.
class Gates {
 public:
  void wait(size_t i) {
    std::unique_lock lock(mu_);
    started_.insert(i);
    cv_.notify_all();
    cv_.wait_for(lock, 20s, [&] { return open_.count(i) > 0; });
  }
  void open(size_t i) {
    std::lock_guard lock(mu_);
    open_.insert(i);
    cv_.notify_all();
  }
  bool waitStarted(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return started_.size() >= n; });
  }
  size_t started() {
    std::lock_guard lock(mu_);
    return started_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<size_t> started_, open_;
};

TEST(RunInOrder, DoneComesInIndexOrderWhateverOrderTasksEnd) {
  Gates gates;
  std::vector<size_t> done;
  std::atomic<int> running{0}, most{0};
  std::thread releaser([&] {
    gates.waitStarted(4);
    for (size_t i : {3, 1, 2, 0}) gates.open(i);
    for (size_t i = 4; i < 10; ++i) gates.open(i);
  });
  runInOrder(
      10, 4, CancelToken(),
      [&](size_t i) {
        int now = ++running;
        for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
        }
        gates.wait(i);
        --running;
      },
      [&](size_t i) { done.push_back(i); });
  releaser.join();
  EXPECT_EQ(done, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(most.load(), 4);
}

TEST(RunInOrder, WidthOneIsAPlainLoopOnTheCallingThread) {
  std::vector<std::string> log;
  const auto self = std::this_thread::get_id();
  runInOrder(
      3, 1, CancelToken(),
      [&](size_t i) {
        EXPECT_TRUE(std::this_thread::get_id() == self);
        log.push_back("task " + std::to_string(i));
      },
      [&](size_t i) { log.push_back("done " + std::to_string(i)); });
  EXPECT_EQ(log, (std::vector<std::string>{"task 0", "done 0", "task 1", "done 1", "task 2", "done 2"}));
}

TEST(RunInOrder, LowestFailedIndexWinsAndNothingStartsAfterAFailure) {
  Gates gates;
  std::vector<size_t> done;
  std::thread releaser([&] {
    gates.waitStarted(3);
    gates.open(2);  // fails first
    gates.open(1);  // fails too, at a lower index
    gates.open(0);
  });
  try {
    runInOrder(
        100, 3, CancelToken(),
        [&](size_t i) {
          gates.wait(i);
          if (i == 1 || i == 2) throw Error("task " + std::to_string(i));
        },
        [&](size_t i) { done.push_back(i); });
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "task 1");
  }
  releaser.join();
  EXPECT_EQ(done, std::vector<size_t>{0});
  // Task 2 failed with 0 and 1 still running: at most one more started
  // (on the thread that finished 0 or 1 before seeing the stop).
  EXPECT_LE(gates.started(), 5u);
}

TEST(RunInOrder, CancelStartsNothingMoreAndThrowsCancelled) {
  Gates gates;
  CancelToken cancel;
  std::vector<size_t> done;
  std::thread canceller([&] {
    gates.waitStarted(2);
    cancel.cancel();
    gates.open(0);
    gates.open(1);
  });
  EXPECT_THROW(runInOrder(
                   50, 2, cancel, [&](size_t i) { gates.wait(i); }, [&](size_t i) { done.push_back(i); }),
               CancelledError);
  canceller.join();
  EXPECT_EQ(gates.started(), 2u);
  EXPECT_LE(done.size(), 2u);
  EXPECT_THROW(runInOrder(
                   5, 2, cancel, [](size_t) { ADD_FAILURE() << "started after cancel"; }, [](size_t) {}),
               CancelledError);
}

TEST(RunInOrder, FailingDoneStillEndsEveryTask) {
  std::atomic<int> running{0};
  EXPECT_THROW(runInOrder(
                   20, 4, CancelToken(),
                   [&](size_t) {
                     ++running;
                     std::this_thread::yield();
                     --running;
                   },
                   [](size_t i) {
                     if (i == 2) throw Error("output closed");
                   }),
               Error);
  EXPECT_EQ(running.load(), 0);
}

}  // namespace
}  // namespace dz::testing
