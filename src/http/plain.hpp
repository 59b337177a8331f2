#pragma once
// Requests to services that take no token (the release site, the usage
// collector): explicit limits, and the body either kept (up to a cap) or
// handed to a sink as it arrives.
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.hpp"
#include "http/message.hpp"

namespace dz::http {

struct PlainRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Limits; zero means none. `idle` ends a transfer that receives nothing
  // for that long (checked about once a second).
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::milliseconds idle{0};
  // Bytes of the body kept in the response; the transfer stops once this
  // many have arrived (without an error).
  size_t maxBody = std::numeric_limits<size_t>::max();
  // When set, the body goes here instead of into the response. An
  // exception from it ends the transfer and is thrown again.
  std::function<void(std::string_view)> sink;
  // When set and cancelled, the transfer ends (within about a second) with
  // CancelledError.
  const CancelToken* cancel = nullptr;
};

struct PlainResponse {
  int status = 0;
  // "404 Not Found": the code and the reason phrase the server sent (or
  // the standard one when it sent none).
  std::string statusText;
  std::string body;
};

// Sends the request; throws TransportError when no complete answer came.
// Redirects are followed (at most 5), never from https to http.
PlainResponse plainRequest(const PlainRequest& request);

// The standard reason phrase of a status code ("" when unknown).
std::string_view statusReason(int status);

}  // namespace dz::http
