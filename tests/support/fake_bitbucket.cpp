#include "support/fake_bitbucket.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/strings.hpp"

namespace dz::testing {

namespace {

FakeResponse problem(int status, const std::string& message) {
  return FakeResponse::json(json::Object{{"type", "error"}, {"error", json::Object{{"message", message}}}}, status);
}

json::Value variableJSON(const FakeBitbucket::Variable& v) {
  json::Object o{{"type", "pipeline_variable"}, {"key", v.key}, {"secured", v.secured}};
  if (!v.uuid.empty()) o.set("uuid", v.uuid);
  // The API never shows a secured value.
  if (!v.secured) o.set("value", v.value);
  return o;
}

}  // namespace

FakeBitbucket::FakeBitbucket() { install(); }

void FakeBitbucket::setToken(const std::string& token) {
  std::lock_guard lock(mu_);
  token_ = token;
}

void FakeBitbucket::addRepository(const std::string& slug, const std::string& mainBranch) {
  std::lock_guard lock(mu_);
  repos_[slug] = mainBranch;
}

void FakeBitbucket::setPageSize(size_t n) {
  std::lock_guard lock(mu_);
  pageSize_ = n;
}

void FakeBitbucket::seedVariable(const std::string& slug, Variable v) {
  std::lock_guard lock(mu_);
  variables_[slug].push_back(std::move(v));
}

std::vector<FakeBitbucket::Variable> FakeBitbucket::variables(const std::string& slug) const {
  std::lock_guard lock(mu_);
  auto it = variables_.find(slug);
  return it == variables_.end() ? std::vector<Variable>{} : it->second;
}

FakeBitbucket::Variable FakeBitbucket::variable(const std::string& slug, const std::string& key) const {
  for (auto& v : variables(slug))
    if (v.key == key) return v;
  ADD_FAILURE() << "no Bitbucket variable " << key << " in " << slug;
  return {};
}

void FakeBitbucket::addRepoRunner(const std::string& slug, json::Value runner) {
  std::lock_guard lock(mu_);
  repoRunners_[slug].push_back(std::move(runner));
}

void FakeBitbucket::addWorkspaceRunner(const std::string& workspace, json::Value runner) {
  std::lock_guard lock(mu_);
  workspaceRunners_[workspace].push_back(std::move(runner));
}

bool FakeBitbucket::authorised(const RecordedRequest& r) const {
  auto auth = r.header("Authorization");
  std::lock_guard lock(mu_);
  return auth && *auth == "Bearer " + token_;
}

FakeResponse FakeBitbucket::page(const RecordedRequest& r, const json::Array& items) const {
  size_t size = pageSize_;
  if (auto len = r.query("pagelen")) size = std::min(size, static_cast<size_t>(std::max(1, std::stoi(*len))));
  size_t number = 1;
  if (auto p = r.query("page")) number = static_cast<size_t>(std::max(1, std::stoi(*p)));
  size_t from = std::min(items.size(), (number - 1) * size);
  size_t to = std::min(items.size(), from + size);
  json::Object answer{
      {"values", json::Array(items.begin() + static_cast<long>(from), items.begin() + static_cast<long>(to))},
      {"pagelen", size},
      {"page", number}};
  if (to < items.size())
    answer.set("next", fmt::format("{}{}?pagelen={}&page={}", http_.baseURL(), r.path, size, number + 1));
  return FakeResponse::json(answer);
}

void FakeBitbucket::install() {
  using R = const FakeRequest&;
  auto slugOf = [](R r) { return percentDecode(r.param("ws")) + "/" + percentDecode(r.param("repo")); };
  // Runs `f` for an authorised request on a known repository.
  auto guarded = [this, slugOf](auto f) {
    return [this, slugOf, f](R r) -> FakeResponse {
      if (!authorised(r.req)) return problem(401, "Unauthorized");
      const std::string slug = slugOf(r);
      std::unique_lock lock(mu_);
      auto repo = repos_.find(slug);
      if (repo == repos_.end()) return problem(404, "Repository " + slug + " not found");
      return f(r, slug, repo->second);
    };
  };

  http_.route(
      "GET", "/2.0/repositories/{ws}/{repo}", guarded([](R, const std::string& slug, const std::string& main) {
        return FakeResponse::json(json::Object{{"full_name", slug}, {"mainbranch", json::Object{{"name", main}}}});
      }));

  http_.route("GET", "/2.0/repositories/{ws}/{repo}/pipelines_config/variables",
              guarded([this](R r, const std::string& slug, const std::string&) {
                json::Array items;
                for (const auto& v : variables_[slug]) items.push_back(variableJSON(v));
                return page(r.req, items);
              }));

  // Validates a variable body; fills `out` and returns no response when
  // it is acceptable.
  auto readBody = [](R r, Variable& out) -> std::optional<FakeResponse> {
    json::Value body;
    try {
      body = r.req.json();
    } catch (...) {
      return problem(400, "malformed JSON");
    }
    const json::Value* type = body.find("type");
    const json::Value* key = body.find("key");
    const json::Value* value = body.find("value");
    const json::Value* secured = body.find("secured");
    if (!type || !type->isString() || type->asString() != "pipeline_variable" || !key || !key->isString() || !value ||
        !value->isString() || !secured || !secured->isBool())
      return problem(400, "invalid variable");
    out.key = key->asString();
    out.value = value->asString();
    out.secured = secured->asBool();
    return std::nullopt;
  };

  http_.route("POST", "/2.0/repositories/{ws}/{repo}/pipelines_config/variables",
              guarded([this, readBody](R r, const std::string& slug, const std::string&) {
                Variable v;
                if (auto refused = readBody(r, v)) return *refused;
                auto& list = variables_[slug];
                if (std::any_of(list.begin(), list.end(), [&](const Variable& x) { return x.key == v.key; }))
                  return problem(409, "variable exists");
                v.uuid = fmt::format("{{{:08x}-0000-4000-8000-000000000000}}", nextUUID_++);
                list.push_back(v);
                return FakeResponse::json(variableJSON(v), 201);
              }));

  http_.route("PUT", "/2.0/repositories/{ws}/{repo}/pipelines_config/variables/{uuid}",
              guarded([this, readBody](R r, const std::string& slug, const std::string&) {
                Variable v;
                if (auto refused = readBody(r, v)) return *refused;
                const std::string uuid = percentDecode(r.param("uuid"));
                for (auto& x : variables_[slug]) {
                  if (x.uuid != uuid || uuid.empty()) continue;
                  if (x.key != v.key) return problem(400, "key mismatch");
                  x.value = v.value;
                  x.secured = v.secured;
                  return FakeResponse::json(variableJSON(x));
                }
                return problem(404, "variable not found");
              }));

  http_.route(
      "GET", "/2.0/repositories/{ws}/{repo}/pipelines-config/runners",
      guarded([this](R r, const std::string& slug, const std::string&) { return page(r.req, repoRunners_[slug]); }));

  http_.route("GET", "/2.0/workspaces/{ws}/pipelines-config/runners", [this](R r) {
    if (!authorised(r.req)) return problem(401, "Unauthorized");
    std::lock_guard lock(mu_);
    return page(r.req, workspaceRunners_[percentDecode(r.param("ws"))]);
  });
}

}  // namespace dz::testing
