/*
 * Serves canned answers by path: serve, truncate and stall each build a response and hand it to
 * answer(), which registers it as a route.
 */
#include "support/fake_site.hpp"

namespace dz::testing {

void FakeSite::answer(const std::string& path, FakeResponse r) {
  // The handler owns the response and returns a copy, so repeated requests get the same answer.
  http_.route("*", path, [r = std::move(r)](const FakeRequest&) { return r; });
}

void FakeSite::serve(const std::string& path, std::string body, int status) {
  answer(path, FakeResponse::text(status, std::move(body), "application/octet-stream"));
}

void FakeSite::truncate(const std::string& path, std::string body, size_t declaredLength) {
  answer(path, FakeResponse::cutShort(std::move(body), declaredLength));
}

void FakeSite::stall(const std::string& path, std::string prefix, size_t declaredLength) {
  // Differs from truncate only in the final true.
  answer(path, FakeResponse::cutShort(std::move(prefix), declaredLength, true));
}

std::vector<SiteRequest> FakeSite::requests(const std::string& path) const {
  std::vector<SiteRequest> out;
  for (auto& r : http_.requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

}  // namespace dz::testing
