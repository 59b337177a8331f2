/*
 * Serves the user, secret and runner endpoints out of maps keyed by token and by "owner/repo". The
 * constructor registers the routes, and the repository handlers resolve the token before they look
 * up the slug, so a bad token gives 401 even when the repository is unknown too. Setters and
 * handlers share one mutex, so a test can change tokens or runners between requests while the
 * server runs.
 */
#include "support/fake_forgejo.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace dz::testing {

namespace {

FakeResponse message(int status, const std::string& text) {
  return FakeResponse::json(json::Object{{"message", text}}, status);
}

// A positive integer query parameter, or `fallback`.
size_t positive(const RecordedRequest& r, std::string_view key, size_t fallback) {
  auto v = r.query(key);
  size_t n = 0;
  // from_chars stops at the first character that is not a digit, so "20x" counts as 20, while "",
  // "abc", "-1", "0" and a number too large for size_t give the fallback.
  if (!v || std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc() || n == 0) return fallback;
  return n;
}

}  // namespace

// install() builds the route paths from subPath_, so it must run after that member is set.
FakeForgejo::FakeForgejo(std::string subPath) : subPath_(std::move(subPath)) { install(); }

void FakeForgejo::addToken(const std::string& token, const std::string& login) {
  std::lock_guard lock(mu_);
  tokens_[token] = login;
}

void FakeForgejo::removeToken(const std::string& token) {
  std::lock_guard lock(mu_);
  tokens_.erase(token);
}

void FakeForgejo::addRepository(const std::string& slug) {
  std::lock_guard lock(mu_);
  // Indexing alone creates the empty entries, and the handlers take a missing entry for an unknown
  // repository. Adding a slug again keeps what it holds.
  secrets_[slug];
  runners_[slug];
}

void FakeForgejo::addRunner(const std::string& slug, json::Value runner) {
  std::lock_guard lock(mu_);
  // Creates the runner list when needed but no secrets entry, so a secret PUT still gets 404 until
  // addRepository is called.
  runners_[slug].push_back(std::move(runner));
}

void FakeForgejo::setMaxPage(size_t n) {
  std::lock_guard lock(mu_);
  maxPage_ = n;
}

std::map<std::string, std::string> FakeForgejo::secrets(const std::string& slug) const {
  std::lock_guard lock(mu_);
  auto it = secrets_.find(slug);
  return it == secrets_.end() ? std::map<std::string, std::string>{} : it->second;
}

void FakeForgejo::install() {
  using R = const FakeRequest&;
  // The login of the request's token, or nullopt (then the answer is 401).
  auto loginOf = [this](const RecordedRequest& r) -> std::optional<std::string> {
    auto auth = r.header("Authorization");
    if (!auth || auth->rfind("token ", 0) != 0) return std::nullopt;
    // Released on return. Handlers call loginOf before they lock mu_ themselves, since std::mutex
    // must not be locked twice by one thread.
    std::lock_guard lock(mu_);
    auto it = tokens_.find(auth->substr(6));
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
  };
  const std::string api = subPath_ + "/api/v1";
  const std::string repo = api + "/repos/{owner}/{repo}";
  auto slugOf = [](R r) { return percentDecode(r.param("owner")) + "/" + percentDecode(r.param("repo")); };

  http_.route("GET", api + "/user", [loginOf](R r) {
    auto login = loginOf(r.req);
    if (!login) return message(401, "token is required");
    return FakeResponse::json(json::Object{{"id", json::Number("3")}, {"login", *login}});
  });

  http_.route("PUT", repo + "/actions/secrets/{name}", [this, loginOf, slugOf](R r) {
    if (!loginOf(r.req)) return message(401, "token is required");
    const std::string slug = slugOf(r);
    json::Value body;
    try {
      body = r.req.json();
    } catch (...) {
      return message(422, "invalid JSON");
    }
    const json::Value* data = body.isObject() ? body.find("data") : nullptr;
    // `data` must be the only member; an extra one is refused as well.
    if (!data || !data->isString() || body.asObject().size() != 1) return message(422, "data is required");
    std::lock_guard lock(mu_);
    auto it = secrets_.find(slug);
    if (it == secrets_.end()) return message(404, "repository not found");
    const std::string name = percentDecode(r.param("name"));
    // Must be read before the assignment, after which the name would be present in every case.
    const bool created = !it->second.count(name);
    it->second[name] = data->asString();
    return FakeResponse::empty(created ? 201 : 204);
  });

  http_.route("GET", repo + "/actions/runners", [this, loginOf, slugOf](R r) {
    if (!loginOf(r.req)) return message(401, "token is required");
    std::lock_guard lock(mu_);
    auto it = runners_.find(slugOf(r));
    if (it == runners_.end()) return message(404, "repository not found");
    // A request can lower the page size but not raise it: with a maximum of 50, limit=20 gives 20
    // and limit=100 gives 50.
    const size_t limit = std::min(positive(r.req, "limit", maxPage_), maxPage_);
    const size_t page = positive(r.req, "page", 1);
    const json::Array& all = it->second;
    json::Array out;
    // Pages count from 1: with 5 runners and limit 2, page 3 holds only index 4 and page 4 is
    // empty.
    for (size_t i = (page - 1) * limit; i < all.size() && i < page * limit; ++i) out.push_back(all[i]);
    return FakeResponse::json(out);
  });
}

}  // namespace dz::testing
