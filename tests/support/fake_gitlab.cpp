/*
 * Keeps variables per project and lets a client create them with POST, read them with GET and
 * replace them with PUT. Handlers resolve the PRIVATE-TOKEN header first, then the project, and
 * look at a write's body last, so errors come in the order 401, 404, 400. A project path arrives
 * percent-encoded in one path segment and is decoded before the lookup, so tests seed and read it
 * in plain form, such as "group/name".
 */
#include "support/fake_gitlab.hpp"

#include "base/strings.hpp"

namespace dz::testing {

namespace {

FakeResponse message(int status, const std::string& text) {
  return FakeResponse::json(json::Object{{"message", text}}, status);
}

// The body of a variable write, or nullopt when a member is missing or
// has the wrong type.
std::optional<FakeGitLab::Variable> parseVariable(const RecordedRequest& r, std::string& key) {
  json::Value body;
  try {
    body = r.json();
  } catch (...) {
    return std::nullopt;
  }
  // The pointers refer into `body` and end with this call, so the strings are copied into the
  // result below.
  auto str = [&](std::string_view name) -> const std::string* {
    const json::Value* v = body.isObject() ? body.find(name) : nullptr;
    return v && v->isString() ? &v->asString() : nullptr;
  };
  auto flag = [&](std::string_view name) -> std::optional<bool> {
    const json::Value* v = body.isObject() ? body.find(name) : nullptr;
    if (!v || !v->isBool()) return std::nullopt;
    return v->asBool();
  };
  auto k = str("key");
  auto value = str("value");
  auto type = str("variable_type");
  auto scope = str("environment_scope");
  auto masked = flag("masked"), prot = flag("protected"), raw = flag("raw");
  // There are no defaults: an update that sends just key and value is refused like any other
  // incomplete body.
  if (!k || !value || !type || !scope || !masked || !prot || !raw) return std::nullopt;
  // Written only on success, so a caller must check the result before using the key.
  key = *k;
  // Positional, so the order must follow the members of Variable. Swapping two of the flags, or
  // the type and the scope, would still compile.
  return FakeGitLab::Variable{*value, *masked, *prot, *raw, *type, *scope};
}

}  // namespace

FakeGitLab::FakeGitLab() { install(); }

void FakeGitLab::addToken(const std::string& token, const std::string& username) {
  std::lock_guard lock(mu_);
  tokens_[token] = username;
}

void FakeGitLab::addProject(const std::string& path, const std::string& registryPrefix) {
  std::lock_guard lock(mu_);
  // Adding a path again replaces its registry prefix and leaves its variables alone.
  projects_[path] = registryPrefix;
}

std::map<std::string, FakeGitLab::Variable> FakeGitLab::variables(const std::string& project) const {
  std::lock_guard lock(mu_);
  auto it = vars_.find(project);
  // A project without variables and one that was never added both give an empty map.
  return it == vars_.end() ? std::map<std::string, Variable>{} : it->second;
}

void FakeGitLab::install() {
  using R = const FakeRequest&;
  // The user of the request's token, or nullopt (then the answer is 401).
  auto userOf = [this](const RecordedRequest& r) -> std::optional<std::string> {
    auto token = r.header("PRIVATE-TOKEN");
    // Held only until this returns; handlers call userOf before they lock the same mutex.
    std::lock_guard lock(mu_);
    if (!token) return std::nullopt;
    auto it = tokens_.find(*token);
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
  };
  const std::string project = "/api/v4/projects/{project}";

  http_.route("GET", "/api/v4/user", [userOf](R r) {
    auto user = userOf(r.req);
    if (!user) return message(401, "401 Unauthorized");
    return FakeResponse::json(json::Object{{"id", json::Number("1")}, {"username", *user}});
  });

  http_.route("GET", project, [this, userOf](R r) {
    if (!userOf(r.req)) return message(401, "401 Unauthorized");
    std::string path = percentDecode(r.param("project"));
    std::lock_guard lock(mu_);
    auto it = projects_.find(path);
    if (it == projects_.end()) return message(404, "404 Project Not Found");
    return FakeResponse::json(json::Object{
        {"id", json::Number("99")}, {"path_with_namespace", path}, {"container_registry_image_prefix", it->second}});
  });

  // Looks up the variable of a request; fills the project path.
  auto variableRoute = [this, userOf](const std::string& method) {
    // Captures copies of userOf and method, because the handler runs after install() and its
    // locals are gone.
    return [this, userOf, method](R r) {
      if (!userOf(r.req)) return message(401, "401 Unauthorized");
      std::string path = percentDecode(r.param("project"));
      std::string key = percentDecode(r.param("key"));
      std::lock_guard lock(mu_);
      // Checked before vars_ is indexed, so a request for an unknown project leaves no empty entry
      // behind.
      if (!projects_.count(path)) return message(404, "404 Project Not Found");
      auto& vars = vars_[path];
      auto it = vars.find(key);
      if (it == vars.end()) return message(404, "404 Variable Not Found");
      // Answers with the key and value alone; tests read the flags, type and scope through
      // variables().
      if (method == "GET") return FakeResponse::json(json::Object{{"key", key}, {"value", it->second.value}});
      std::string bodyKey;
      auto v = parseVariable(r.req, bodyKey);
      // The body must repeat the key of the path: a PUT to A whose body says B gets 400 and
      // changes nothing.
      if (!v || bodyKey != key) return message(400, "400 Bad request");
      // Replaces the whole record, so flags, type and scope come from this request and none of the
      // old ones survive.
      it->second = *v;
      return FakeResponse::json(json::Object{{"key", key}});
    };
  };
  http_.route("GET", project + "/variables/{key}", variableRoute("GET"));
  http_.route("PUT", project + "/variables/{key}", variableRoute("PUT"));

  http_.route("POST", project + "/variables", [this, userOf](R r) {
    if (!userOf(r.req)) return message(401, "401 Unauthorized");
    std::string path = percentDecode(r.param("project"));
    std::lock_guard lock(mu_);
    if (!projects_.count(path)) return message(404, "404 Project Not Found");
    std::string key;
    auto v = parseVariable(r.req, key);
    if (!v) return message(400, "400 Bad request");
    auto& vars = vars_[path];
    // A key is unique within its project whatever its scope: posting the same key for a second
    // environment_scope gets 400, and the stored variable stays as it was.
    if (vars.count(key)) return message(400, "(" + key + ") has already been taken");
    vars[key] = *v;
    return FakeResponse::json(json::Object{{"key", key}}, 201);
  });
}

}  // namespace dz::testing
