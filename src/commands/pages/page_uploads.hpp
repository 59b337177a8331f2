#pragma once
// The uploads of a page push: several requests in flight, results taken
// in walk order, and transient refusals tried again.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "api/client.hpp"
#include "base/cancel.hpp"
#include "base/context.hpp"
#include "commands/pages/push.hpp"

namespace dz::commands::pages {

inline constexpr int kUploadRetries = 3;

// How long to wait before trying an upload again after its attempt number
// `attempt` (0 for the first) failed with `failure`, or nullopt when it is
// not tried again. Only a lost connection and the answers of a busy or
// restarting platform (429, 502, 503, 504) are repeated: 1 s, 2 s, 4 s, or
// what Retry-After asks for, up to 30 s. A PUT of the same bytes to the
// same path is idempotent, so repeating it is safe.
std::optional<std::chrono::seconds> uploadRetryPause(const std::exception_ptr& failure, int attempt);

// Uploads `files` to the page, at most `parallel` at a time, each on its
// own request as api::PutPageFile sends it; `uploaded(i)` runs on the
// calling thread in walk order once file i and every earlier one are up.
// The first failure starts no further upload and is rethrown ("upload
// <path>: …") once the running ones have ended; a cancelled `cancel` ends
// the running requests and throws CancelledError. Retry pauses go through
// the context's clock.
void uploadPageFiles(const Context& ctx, const api::Client& client, int64_t companyID, int64_t pageID,
                     const UploadRoot& root, const std::vector<pageUploadFile>& files, int parallel,
                     const CancelToken& cancel, const std::function<void(size_t)>& uploaded);

}  // namespace dz::commands::pages
