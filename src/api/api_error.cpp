#include "api/api_error.hpp"

#include <fmt/format.h>

namespace dz::api {

APIError::APIError(int status, std::string path, std::string body)
    : Error(fmt::format("api: {} returned {}: {}", path, status, body)),
      status_(status),
      path_(std::move(path)),
      body_(std::move(body)) {}

bool isNotFoundAPIError(const std::exception_ptr& ep) {
  const auto* e = findInChain<APIError>(ep);
  return e && e->status() == 404;
}

}  // namespace dz::api
