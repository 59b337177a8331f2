// Telling a Forgejo server by its front page, and the client that asks.
#include <gtest/gtest.h>

#include "forge/forgejo_detect.hpp"
#include "support/fake_http_server.hpp"

namespace dz::forge {
namespace {

// Checks how a Forgejo front page is told from others, then how the client that fetches such pages
// limits answers and sends its token. The detector is a function of the page text alone, while the
// client runs against a local fake server whose last request is inspected.
TEST(CICDForgejo, RecognisesFrontPageMetadata) {
  // The name has to stand in an author or keywords tag. Quoting, letter case and character
  // references do not matter, but a commented-out tag, a longer keyword such as "forgejo-like" and
  // plain body text do not count.
  const std::pair<std::string, bool> pages[] = {
      {R"(<html><head><meta name="author" content="Forgejo – Beyond coding. We forge."></head>)", true},
      {R"(<meta content='go,git,self-hosted,forgejo' name='keywords'>)", true},
      {R"(<META NAME=keywords CONTENT="git, Forgejo ,gitea">)", true},
      {R"(<meta name="author" content="&#70;orgejo">)", true},
      {R"(<!-- <meta name="author" content="Forgejo"> --><meta name="author" content="Gitea">)", false},
      {R"(<meta name="keywords" content="forgejo-like,git">)", false},
      {R"(<meta name="description" content="forgejo">)", false},
      {"<p>Forgejo</p>", false},
  };
  for (const auto& [page, expected] : pages) {
    SCOPED_TRACE(page);
    EXPECT_EQ(hasForgejoMetadata(page), expected);
  }
}

TEST(ForgeHTTPClient, Policy) {
  testing::FakeHTTPServer forge;
  forge.route("GET", "/big",
              [](const testing::FakeRequest&) { return testing::FakeResponse::text(200, std::string(3 << 20, 'x')); });
  forge.route("GET", "/moved", [](const testing::FakeRequest&) { return testing::FakeResponse::text(302, ""); });
  auto anonymous = forgeHTTPClient(forge.baseURL());
  auto r = anonymous.exchange("GET", "/big", {}, http::RequestBody(), {}, "");
  EXPECT_EQ(r.status, 200);
  // The server sends 3 MiB and the client keeps the first 1 MiB, without an error.
  EXPECT_EQ(r.body.size(), size_t(1) << 20);
  auto first = forge.lastRequest();
  EXPECT_FALSE(first.header("Authorization"));
  EXPECT_FALSE(first.header("X-API-Key"));

  // The prefix brings its own space: "token " and "tok-9" give "token tok-9".
  auto authed = forgeHTTPClient(forge.baseURL(), "tok-9", "token ");
  // The redirect comes back as an answer and is not followed.
  EXPECT_EQ(authed.exchange("GET", "/moved", {}, http::RequestBody(), {}, "").status, 302);
  EXPECT_EQ(forge.lastRequest().header("Authorization"), "token tok-9");
  EXPECT_FALSE(forge.lastRequest().header("X-API-Key"));
}

}  // namespace
}  // namespace dz::forge
