// Reading the origin remote, choosing the provider, and the small shared
// helpers of setup-cicd (target encoding, secret names, quoting, checks).
#include <gtest/gtest.h>

#include <sstream>

#include "commands/cicd/provider.hpp"
#include "support/fake_http_server.hpp"
#include "support/tool_checks.hpp"

namespace dz::commands::cicd {
namespace {

using testing::errorOf;

struct RemoteCase {
  std::string origin;
  std::string gitURL;
  std::string provider;
  std::string baseURL;
  std::string slug;
};

TEST(CICDRemote, ParsesEveryRemoteForm) {
  const RemoteCase cases[] = {
      {"git@github.com:acme/shop.git", "", "", "https://github.com", "acme/shop"},
      {"ssh://git@github.com/acme/shop.git", "", "", "https://github.com", "acme/shop"},
      {"github.com:acme/shop", "", "", "https://github.com", "acme/shop"},
      {"https://github.com/acme/shop.git", "", "", "https://github.com", "acme/shop"},
      {"https://github.com/acme/shop/", "", "", "https://github.com", "acme/shop"},
      {"https://user:s3cret@github.com/acme/shop.git", "", "", "https://github.com", "acme/shop"},
      {"https://x-access-token@github.com/acme/shop", "", "", "https://github.com", "acme/shop"},
      {"https://git.example.com:3000/git/acme/shop.git", "", "", "https://git.example.com:3000/git", "acme/shop"},
      {"ssh://git@git.example.com:2222/acme/shop", "", "", "https://git.example.com", "acme/shop"},
      {"git@gitlab.com:grp/sub/app.git", "", "", "https://gitlab.com", "grp/sub/app"},
      {"https://h.example/gitlab/grp/app.git", "https://h.example/gitlab", "gitlab", "https://h.example/gitlab",
       "grp/app"},
      {"https://h.example/grp/sub/app.git", "https://h.example/", "gitlab", "https://h.example", "grp/sub/app"},
      {"git@h.example:grp/sub/app.git", "", "gitlab", "https://h.example", "grp/sub/app"},
      {"git@altssh.bitbucket.org:team/repo.git", "", "", "https://bitbucket.org", "team/repo"},
      {"ssh://git@[::1]:22/acme/shop.git", "", "", "https://[::1]", "acme/shop"},
      {"https://[::1]:8443/acme/shop.git", "", "", "https://[::1]:8443", "acme/shop"},
      {"git@alias:acme/shop.git", "https://git.example.com:8443/sub/", "", "https://git.example.com:8443/sub",
       "acme/shop"},
      {"HTTPS://github.com/acme/shop", "", "", "https://github.com", "acme/shop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto repo = parseCICDRemote(c.origin, c.gitURL, c.provider);
    EXPECT_EQ(repo.BaseURL, c.baseURL);
    EXPECT_EQ(repo.Slug, c.slug);
  }
}

TEST(CICDRemote, RefusesBadRemotesWithoutShowingCredentials) {
  const std::string bad = "origin must be an HTTPS or SSH repository URL";
  const std::pair<std::string, std::string> cases[] = {
      {"http://github.com/acme/shop.git", bad},
      {"https://github.com/acme/shop.git?x=1", bad},
      {"https://github.com/acme/shop.git#main", bad},
      {"file:///srv/acme/shop.git", bad},
      {"/srv/acme/shop.git", bad},
      {"https://gi thub.com/acme/shop", bad},
      {"https://user:pa55@/acme/shop", bad},
      {"https://github.com/shop.git", "origin must include owner/repository"},
      {"git@github.com:shop", "origin must include owner/repository"},
      {"https://github.com/acme/shop!", "invalid repository path"},
      {"https://github.com/acme//shop", "invalid repository path"},
      {"https://github.com/acme/.hidden/x", "invalid repository path"},
  };
  for (const auto& [origin, message] : cases) {
    SCOPED_TRACE(origin);
    std::string err = errorOf([&] { parseCICDRemote(origin, "", ""); });
    EXPECT_EQ(err, message);
    EXPECT_EQ(err.find("pa55"), std::string::npos);
  }
}

TEST(CICDRemote, ChecksGitURLAndGitLabPrefix) {
  const std::string badGitURL = "--git-url must be an HTTPS web URL without credentials, query or fragment";
  EXPECT_EQ(errorOf([] { parseCICDRemote("git@h:a/b", "http://h", ""); }), badGitURL);
  EXPECT_EQ(errorOf([] { parseCICDRemote("git@h:a/b", "https://u:p@h", ""); }), badGitURL);
  EXPECT_EQ(errorOf([] { parseCICDRemote("git@h:a/b", "https://h/?q", ""); }), badGitURL);
  for (const std::string& path :
       std::vector<std::string>{"/a b", "/a\tb", std::string("/a\0b", 4), "/a\x7f", "/sub\r\nX: y"})
    EXPECT_EQ(errorOf([&] { parseCICDRemote("git@h:a/b", "https://h" + path, ""); }), badGitURL) << path;
  EXPECT_EQ(errorOf([] { parseCICDRemote("https://h/other/grp/app", "https://h/gitlab", "gitlab"); }),
            "origin is outside --git-url path");
  EXPECT_EQ(errorOf([] { parseCICDRemote("https://h/gitlab/app", "https://h/gitlab", "gitlab"); }),
            "origin must include group/project");
  EXPECT_EQ(errorOf([] { parseCICDRemote("https://h/gitlab/grp/x", "https://h/gitlab/grp", "gitlab"); }),
            "origin must include group/project");
}

TEST(CICDTargets, EncodesTargetsAndSecretNames) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"", "", "PULL_ENDPOINT"},
      {"default", "default", "PULL_ENDPOINT"},
      {"staging", "staging", "PULL_ENDPOINT_STAGING"},
      {"Prod", "_50rod", "PULL_ENDPOINT__50ROD"},
      {"eu_west", "eu_5Fwest", "PULL_ENDPOINT_EU_5FWEST"},
      {"eu-west", "eu-west", "PULL_ENDPOINT_EU_2DWEST"},
      {"a.b", "a_2Eb", "PULL_ENDPOINT_A_2EB"},
      {"é", "_C3_A9", "PULL_ENDPOINT__C3_A9"},
  };
  for (const auto& [target, suffix, secret] : cases) {
    SCOPED_TRACE(target);
    if (!target.empty() && target != "default") {
      EXPECT_EQ(cicdTargetSuffix(target), suffix);
    }
    EXPECT_EQ(cicdPullEndpointSecret(target), secret);
  }
}

TEST(CICDHelpers, QuotesAndIndents) {
  EXPECT_EQ(yamlString("main"), "\"main\"");
  EXPECT_EQ(yamlString("a\"b\\c\n<&>"), R"("a\"b\\c\n\u003c\u0026\u003e")");
  EXPECT_EQ(indentCICDScript("a\n\nb", 2), "  a\n  \n  b");
}

TEST(CICDHelpers, ValidatesRunnerLabelsAndImages) {
  const std::string labelError =
      "runner label must be nonempty and contain no control characters or workflow expressions";
  EXPECT_EQ(errorOf([] { validateCICDRunnerLabel("self-hosted"); }), "");
  for (std::string bad : {"", "  ", "${{ matrix.os }}", "a\tb", "x\x7f", "x\xc2\x85"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(errorOf([&] { validateCICDRunnerLabel(bad); }), labelError);
  }
  const std::string imageError =
      "--image must be a fully qualified lowercase registry/namespace/image without a tag or digest";
  const std::pair<std::string, std::string> images[] = {
      {"registry.example.com/team/app", ""},
      {"localhost:5000/app", ""},
      {"localhost/app", ""},
      {"Registry.example.com/app", imageError},
      {"registry.example.com/app:1.0", imageError},
      {"registry.example.com/app/", imageError},
      {"registry.example.com//app", imageError},
      {"team/app", "image must start with a registry hostname, for example docker.io/namespace/image"},
      {"registry.example.com/a/../b", "invalid image path"},
  };
  for (const auto& [image, message] : images) {
    SCOPED_TRACE(image);
    EXPECT_EQ(errorOf([&] { validateCICDImage(image); }), message);
  }
}

TEST(CICDForgejo, RecognisesFrontPageMetadata) {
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

class CICDSelect : public ::testing::Test {
 protected:
  Context ctx() {
    Context c;
    c.out = &out;
    c.err = &err;
    return c;
  }
  std::ostringstream out, err;
  testing::FakeHTTPServer forge;
};

TEST_F(CICDSelect, ChoosesByHostNameAndProbe) {
  auto c = ctx();
  EXPECT_EQ(selectCICDProvider(c, {"https://github.com", "acme/shop"}, "auto")->Name(), "GitHub");
  EXPECT_EQ(selectCICDProvider(c, {"https://github.com", "acme/shop"}, "")->Name(), "GitHub");
  EXPECT_EQ(selectCICDProvider(c, {"https://github.com", "acme/shop"}, "github")->Name(), "GitHub");
  EXPECT_EQ(selectCICDProvider(c, {"https://gitlab.com", "g/p"}, "auto")->Name(), "GitLab");
  // Named GitLab is taken without asking the server.
  EXPECT_EQ(selectCICDProvider(c, {forge.baseURL(), "g/s/p"}, "gitlab")->Name(), "GitLab");
  EXPECT_EQ(selectCICDProvider(c, {"https://bitbucket.org", "t/r"}, "auto")->Name(), "Bitbucket");
  EXPECT_EQ(selectCICDProvider(c, {"https://bitbucket.org", "t/r"}, "bitbucket")->Name(), "Bitbucket");
  // Named Forgejo is taken without asking the server.
  EXPECT_EQ(selectCICDProvider(c, {forge.baseURL(), "a/b"}, "forgejo")->Name(), "Forgejo");
  EXPECT_TRUE(forge.requests().empty());
  const std::string unsupported =
      "unsupported CI provider or forge; use --provider github, --provider forgejo, --provider gitlab or "
      "--provider bitbucket";
  EXPECT_EQ(errorOf([&] { selectCICDProvider(c, {forge.baseURL(), "a/b"}, "github"); }), unsupported);
  EXPECT_EQ(errorOf([&] { selectCICDProvider(c, {forge.baseURL(), "a/b"}, "GitHub"); }), unsupported);
  EXPECT_EQ(errorOf([&] { selectCICDProvider(c, {forge.baseURL(), "a/b"}, "bitbucket"); }), unsupported);
  EXPECT_TRUE(forge.requests().empty());
}

TEST_F(CICDSelect, ProbesAnUnknownHostOnceForForgejo) {
  auto c = ctx();
  forge.route("GET", "/", [](const testing::FakeRequest&) {
    return testing::FakeResponse::text(200, R"(<meta name="keywords" content="forgejo">)", "text/html");
  });
  auto found = selectCICDProvider(c, {forge.baseURL(), "a/b"}, "auto");
  EXPECT_EQ(found->Name(), "Forgejo");
  EXPECT_EQ(found->WorkflowPath("default"), ".forgejo/workflows/release.yml");
  ASSERT_EQ(forge.requests().size(), 1u);
  EXPECT_FALSE(forge.requests()[0].header("Authorization"));

  forge.route("GET", "/", [](const testing::FakeRequest&) {
    return testing::FakeResponse::text(200, "<html>plain</html>", "text/html");
  });
  EXPECT_EQ(errorOf([&] {
              selectCICDProvider(c, {forge.baseURL(), "a/b"}, "auto");
            }),
            "unsupported CI provider or forge; use --provider github, --provider forgejo, --provider gitlab or "
            "--provider bitbucket");

  forge.fail("GET", "/", 302, "");
  EXPECT_EQ(errorOf([&] {
              selectCICDProvider(c, {forge.baseURL(), "a/b"}, "auto");
            }),
            "detect forgejo: forge detection: HTTP 302 (use --provider with --git-url if needed)");
}

TEST_F(CICDSelect, GitHubWithExplicitPortIsNotGitHub) {
  auto c = ctx();
  auto repo = parseCICDRemote("https://github.com:443/acme/shop.git", "", "");
  EXPECT_EQ(repo.BaseURL, "https://github.com:443");
  EXPECT_EQ(errorOf([&] { selectCICDProvider(c, repo, "github"); }),
            "unsupported CI provider or forge; use --provider github, --provider forgejo, --provider gitlab or "
            "--provider bitbucket");
}

TEST_F(CICDSelect, ForgeClientPolicy) {
  forge.route("GET", "/big",
              [](const testing::FakeRequest&) { return testing::FakeResponse::text(200, std::string(3 << 20, 'x')); });
  forge.route("GET", "/moved", [](const testing::FakeRequest&) { return testing::FakeResponse::text(302, ""); });
  auto anonymous = forgeHTTPClient(forge.baseURL());
  auto r = anonymous.exchange("GET", "/big", {}, http::RequestBody(), {}, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), size_t(1) << 20);
  auto first = forge.lastRequest();
  EXPECT_FALSE(first.header("Authorization"));
  EXPECT_FALSE(first.header("X-API-Key"));

  auto authed = forgeHTTPClient(forge.baseURL(), "tok-9", "token ");
  EXPECT_EQ(authed.exchange("GET", "/moved", {}, http::RequestBody(), {}, "").status, 302);
  EXPECT_EQ(forge.lastRequest().header("Authorization"), "token tok-9");
  EXPECT_FALSE(forge.lastRequest().header("X-API-Key"));
}

}  // namespace
}  // namespace dz::commands::cicd
