#include "commands/pages/page_uploads.hpp"

#include <algorithm>

#include "api/api_error.hpp"
#include "api/pages.hpp"
#include "base/ordered_pool.hpp"
#include "base/strings.hpp"
#include "http/message.hpp"

namespace dz::commands::pages {

namespace {

constexpr std::chrono::seconds kMaxRetryAfter{30};
// A pause is slept in slices this long, so that Ctrl+C is not kept waiting.
constexpr std::chrono::milliseconds kPauseSlice{200};

// Retry-After in its seconds form; the date form is left to the backoff.
std::optional<std::chrono::seconds> retryAfterSeconds(const std::string& value) {
  if (value.empty() || value.size() > 9 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::chrono::seconds(std::stoll(value));
}

void pause(const Context& ctx, const CancelToken& cancel, std::chrono::nanoseconds d) {
  while (d.count() > 0) {
    if (cancel.cancelled()) throw CancelledError();
    auto slice = std::min<std::chrono::nanoseconds>(d, kPauseSlice);
    ctx.clock->sleep(slice);
    d -= slice;
  }
  if (cancel.cancelled()) throw CancelledError();
}

}  // namespace

std::optional<std::chrono::seconds> uploadRetryPause(const std::exception_ptr& failure, int attempt) {
  if (attempt >= kUploadRetries || chainHas<CancelledError>(failure)) return std::nullopt;
  const std::chrono::seconds backoff{1LL << attempt};
  if (const auto* e = findInChain<api::APIError>(failure)) {
    const int s = e->status();
    if (s != 429 && s != 502 && s != 503 && s != 504) return std::nullopt;
    if (auto asked = retryAfterSeconds(e->retryAfter())) return std::min(*asked, kMaxRetryAfter);
    return backoff;
  }
  if (const auto* e = findInChain<http::TransportError>(failure); e && e->connectionLost()) return backoff;
  return std::nullopt;
}

void uploadPageFiles(const Context& ctx, const api::Client& client, int64_t companyID, int64_t pageID,
                     const UploadRoot& root, const std::vector<pageUploadFile>& files, int parallel,
                     const CancelToken& cancel, const std::function<void(size_t)>& uploaded) {
  auto upload = [&](size_t i) {
    const pageUploadFile& f = files[i];
    for (int attempt = 0;; ++attempt) {
      // Opened again for each attempt: the last one read the stream.
      std::unique_ptr<std::istream> in = root.openFile(f);
      try {
        withContext("upload " + f.RelPath,
                    [&] { api::PutPageFile(client, companyID, pageID, f.RelPath, std::move(in), f.ModifiedAt); });
        return;
      } catch (...) {
        auto wait = uploadRetryPause(std::current_exception(), attempt);
        if (!wait) throw;
        pause(ctx, cancel, *wait);
      }
    }
  };
  runInOrder(files.size(), static_cast<size_t>(std::clamp(parallel, 1, kMaxParallelUploads)), cancel, upload, uploaded);
}

}  // namespace dz::commands::pages
