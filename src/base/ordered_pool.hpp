#pragma once
// Runs a numbered list of blocking tasks (requests) several at a time on a
// small pool of threads, while the results are taken in list order.
#include <cstddef>
#include <functional>

#include "base/cancel.hpp"

namespace dz {

// The most tasks runInOrder keeps running at once.
inline constexpr size_t kMaxOrderedWidth = 64;

// Runs task(0) … task(count-1), at most `width` at a time (1: one after
// the other on the calling thread, exactly as a plain loop would), and
// calls done(i) on the calling thread, in index order, once task i and
// every earlier one have succeeded.
//
// The first failure starts no further task; the running ones end, done()
// is called for the successful tasks before the lowest failed index, and
// that task's exception is rethrown. A cancelled `cancel` starts no further
// task either (the running ones are expected to watch it themselves) and
// ends with CancelledError. Every thread is joined before this returns or
// throws, also when done() throws.
void runInOrder(size_t count, size_t width, const CancelToken& cancel, const std::function<void(size_t)>& task,
                const std::function<void(size_t)>& done);

}  // namespace dz
