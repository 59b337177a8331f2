/*
 * Recognises a Forgejo server by fetching "/" without credentials and reading the page's meta
 * tags. The fetch and the parsing are separate, so the tag check also works on a page obtained
 * elsewhere. One size limit bounds both the answer and the text scanned.
 */
#include "forge/forgejo_detect.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <chrono>
#include <map>

#include "base/error.hpp"
#include "base/html_entities.hpp"
#include "base/strings.hpp"
#include "forge/json_api.hpp"

namespace dz::forge {

namespace {
constexpr size_t kFrontPageLimit = 1 << 20;
}  // namespace

http::Client forgeHTTPClient(std::string_view baseURL, std::string token, std::string tokenPrefix) {
  // An empty header name goes with an empty prefix, so a token passed without a prefix is not
  // sent.
  std::string header = tokenPrefix.empty() ? "" : "Authorization";
  return forgeAPIClient(baseURL, std::move(token), std::chrono::seconds(30), kFrontPageLimit, std::move(header),
                        std::move(tokenPrefix));
}

bool DetectForgejo(std::string_view baseURL) {
  auto client = forgeHTTPClient(baseURL);
  auto r = client.exchange("GET", "/", {}, http::RequestBody(), {{"Accept", "text/html"}}, "");
  if (r.status != 200) throw Error(fmt::format("forge detection: HTTP {}", r.status));
  return hasForgejoMetadata(r.body);
}

bool hasForgejoMetadata(std::string_view page) {
  std::string text(page.substr(0, kFrontPageLimit));
  static const RE2 comment(R"((?s)<!--.*?-->)");
  // Comments go first, so a commented-out meta tag cannot match.
  RE2::GlobalReplace(&text, comment, "");
  static const RE2 meta(R"((?is)(<meta\s+[^>]*>))");
  static const RE2 attr(R"re((?is)([a-z-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re");
  re2::StringPiece in(text);
  re2::StringPiece tag;
  while (RE2::FindAndConsume(&in, meta, &tag)) {
    std::map<std::string, std::string> attrs;
    re2::StringPiece t(tag);
    re2::StringPiece name, dq, sq, bare;
    while (RE2::FindAndConsume(&t, attr, &name, &dq, &sq, &bare)) {
      // RE2 leaves a group that took no part with null data, so content="" keeps its empty quoted
      // value instead of falling through to the next form.
      re2::StringPiece v = dq.data() ? dq : sq.data() ? sq : bare;
      attrs[toLower(std::string_view(name.data(), name.size()))] =
          toLower(decodeHTMLEntities(std::string_view(v.data(), v.size())));
    }
    const std::string& n = attrs["name"];
    const std::string& content = attrs["content"];
    if (n == "author" && startsWith(trimSpace(content), "forgejo")) return true;
    if (n == "keywords") {
      // Whole items are compared: "git, Forgejo" matches, "forgejo-theme" does not.
      for (const auto& item : split(content, ','))
        if (trimSpace(item) == "forgejo") return true;
    }
  }
  return false;
}

}  // namespace dz::forge
