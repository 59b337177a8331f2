#include "api/api_error.hpp"

#include <fmt/format.h>

namespace dz::api {

namespace {

// Error answers can be whole web pages; the message shows their start.
constexpr size_t kShownBody = 2000;

std::string shownBody(const std::string& body) {
  if (body.size() <= kShownBody) return body;
  size_t cut = kShownBody;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes in all)", body.substr(0, cut), body.size());
}

}  // namespace

APIError::APIError(int status, std::string path, std::string body, std::string retryAfter)
    : Error(fmt::format("api: {} returned {}: {}", path, status, shownBody(body))),
      status_(status),
      path_(std::move(path)),
      body_(std::move(body)),
      retryAfter_(std::move(retryAfter)) {}

bool isNotFoundAPIError(const std::exception_ptr& ep) {
  const auto* e = findInChain<APIError>(ep);
  return e && e->status() == 404;
}

}  // namespace dz::api
