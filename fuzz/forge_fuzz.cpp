// Feeds a forge API answer (JSON) to the decoders of the CI/CD forges:
// Forgejo runners, Bitbucket variables and runners, GitHub's repository
// public key, and the string members the GitLab and Forgejo clients read.
// The input's first line is also taken as a Bitbucket `next` link and
// checked against the API base (bitbucketRequestTarget). Checks that only
// our errors escape and that an allowed link stays on the API's origin and
// path, with no blanks or control characters.
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/json_decode.hpp"
#include "forge/bitbucket.hpp"
#include "forge/forgejo.hpp"
#include "forge/github.hpp"
#include "forge/json_api.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dz::forge;
  const std::string_view in = dz::fuzz::text(data, size);

  const std::string_view link = in.substr(0, in.find('\n'));
  try {
    const BitbucketTarget t = bitbucketRequestTarget("https://api.bitbucket.org/2.0", link);
    dz::fuzz::require(t.path.rfind("/2.0/", 0) == 0 && t.pathAndQuery.rfind(t.path, 0) == 0,
                      "a link stays under the API path");
    dz::fuzz::require(dz::fuzz::noControls(t.pathAndQuery) && t.pathAndQuery.find(' ') == std::string::npos,
                      "no blanks or control characters in a request target");
  } catch (const dz::Error&) {
  }

  dz::json::Value v;
  try {
    v = dz::json::parse(in);
  } catch (const dz::json::SyntaxError&) {
    return 0;
  }
  const dz::json::Value& doc = v;
  auto each = [&](const dz::json::Value& item) {
    (void)forgejoRunnerFromJSON(item);
    (void)bitbucketVariableFromJSON(item);
    (void)bitbucketRunnerFromJSON(item);
    (void)stringMember(item, "login");
    (void)stringMember(item, "container_registry_image_prefix");
    try {
      RepoPublicKey key;
      fromJSON(item, key);
    } catch (const dz::json::DecodeError&) {
    }
  };
  each(doc);
  if (doc.isArray())
    for (const auto& item : doc.asArray()) each(item);
  if (const dz::json::Value* values = doc.find("values"); values && values->isArray())
    for (const auto& item : values->asArray()) each(item);
  return 0;
}
