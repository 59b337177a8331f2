#include "api/client.hpp"

#include <thread>

namespace dz::api {

namespace {

http::ClientOptions transportOptions(const ClientOptions& o) {
  http::ClientOptions t;
  t.timeout = o.timeout;
  t.monotonic = o.monotonic;
  t.maxBody = o.maxBody;
  t.caCertificates = o.caCertificates;
  t.tokenHeader = "X-API-Key";
  return t;
}

std::shared_ptr<const ClientOptions> completed(ClientOptions options) {
  if (!options.sleep) options.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!options.monotonic) options.monotonic = [] { return std::chrono::steady_clock::now(); };
  return std::make_shared<const ClientOptions>(std::move(options));
}

}  // namespace

void requireSecureBaseURL(std::string_view baseURL) { http::requireSecureBaseURL(baseURL); }

Client::Client(std::string_view baseURL, std::string token, ClientOptions options)
    // `options` is copied, not moved: the order in which the two arguments
    // are evaluated is unspecified.
    : Client(http::Client(baseURL, std::move(token), transportOptions(options)), completed(options)) {}

Client::Client(http::Client transport, std::shared_ptr<const ClientOptions> options)
    : http_(std::move(transport)), options_(std::move(options)) {}

Client New(std::string_view baseURL, std::string token, ClientOptions options) {
  return Client(baseURL, std::move(token), std::move(options));
}

const std::string& Client::baseURL() const noexcept { return http_.baseURL(); }
const std::string& Client::token() const noexcept { return http_.token(); }
const ClientOptions& Client::options() const noexcept { return *options_; }

Client Client::withFreshConnections() const { return Client(http_.withFreshConnections(), options_); }

Client Client::cancellableBy(const CancelToken& cancel, size_t maxBody) const {
  return Client(http_.cancellableBy(cancel, maxBody), options_);
}

Client Client::multiplexed(size_t maxConnections) const { return Client(http_.multiplexed(maxConnections), options_); }

std::string Client::doWithHeaders(std::string_view method, std::string_view path, const http::Query& query,
                                  http::RequestBody body, const http::Headers& headers,
                                  std::string_view contentType) const {
  http::Result r = exchange(method, path, query, std::move(body), headers, contentType);
  if (r.status < 200 || r.status > 299)
    throw APIError(r.status, std::string(path), std::move(r.body), std::move(r.retryAfter));
  return std::move(r.body);
}

http::Result Client::exchange(std::string_view method, std::string_view path, const http::Query& query,
                              http::RequestBody body, const http::Headers& headers,
                              std::string_view contentType) const {
  return http_.exchange(method, path, query, std::move(body), headers, contentType);
}

std::string Client::doRequest(std::string_view method, std::string_view path, http::RequestBody body,
                              std::string_view contentType) const {
  return doWithHeaders(method, path, {}, std::move(body), {}, contentType);
}

std::string Client::requestJSON(std::string_view method, std::string_view path, const http::Query& query,
                                const json::Value* in) const {
  if (!in) return doWithHeaders(method, path, query, http::RequestBody(), {}, "");
  return doWithHeaders(method, path, query, json::write(*in), {}, "application/json");
}

void Client::deleteJSON(std::string_view path, const json::Value* in) const { requestJSON("DELETE", path, {}, in); }

std::unique_ptr<http::ResponseStream> Client::streamGet(const CancelToken& cancel, std::string_view path,
                                                        const http::Query& query) const {
  auto stream = http_.streamGet(cancel, path, query, "application/x-ndjson");
  if (int status = stream->status(); status < 200 || status > 299)
    throw APIError(status, std::string(path), stream->errorBody());
  return stream;
}

}  // namespace dz::api
