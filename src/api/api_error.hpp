#pragma once
#include <string>

#include "base/error.hpp"

namespace dz::api {

// A platform response whose status is outside 200-299.
class APIError : public Error {
 public:
  APIError(int status, std::string path, std::string body, std::string retryAfter = {});
  int status() const noexcept { return status_; }
  const std::string& path() const noexcept { return path_; }
  const std::string& body() const noexcept { return body_; }
  // The answer's Retry-After header, empty when it had none.
  const std::string& retryAfter() const noexcept { return retryAfter_; }

 private:
  int status_;
  std::string path_;
  std::string body_;
  std::string retryAfter_;
};

// True when the chain holds an APIError with status 404.
bool isNotFoundAPIError(const std::exception_ptr& ep);

}  // namespace dz::api
