// Choosing the provider by the forge's host name, by name, or by a probe
// of the server's front page.
#include <gtest/gtest.h>

#include <sstream>

#include "commands/cicd/provider_factory.hpp"
#include "deploy/pipeline/remote.hpp"
#include "support/fake_http_server.hpp"
#include "support/tool_checks.hpp"

namespace dz::commands::cicd {
namespace {

using testing::errorOf;

// Checks which provider is chosen from a repository's base URL and the provider word. A local HTTP
// server stands in for a self-hosted forge and records its requests, so the tests can tell a
// choice made by name from one that needed a look at the front page. Choices that fail are
// compared by their full error text.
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
  // An empty provider word behaves like auto.
  EXPECT_EQ(selectCICDProvider(c, {"https://github.com", "acme/shop"}, "")->Name(), "GitHub");
  EXPECT_EQ(selectCICDProvider(c, {"https://github.com", "acme/shop"}, "github")->Name(), "GitHub");
  EXPECT_EQ(selectCICDProvider(c, {"https://gitlab.com", "g/p"}, "auto")->Name(), "GitLab");
  // Named GitLab is taken without asking the server.
  EXPECT_EQ(selectCICDProvider(c, {forge.baseURL(), "g/s/p"}, "gitlab")->Name(), "GitLab");
  EXPECT_EQ(selectCICDProvider(c, {"https://bitbucket.org", "t/r"}, "auto")->Name(), "Bitbucket");
  EXPECT_EQ(selectCICDProvider(c, {"https://bitbucket.org", "t/r"}, "bitbucket")->Name(), "Bitbucket");
  // Named Forgejo is taken without asking the server.
  EXPECT_EQ(selectCICDProvider(c, {forge.baseURL(), "a/b"}, "forgejo")->Name(), "Forgejo");
  // The gitlab and forgejo choices above used this server's address, so an empty list shows that
  // neither contacted it.
  EXPECT_TRUE(forge.requests().empty());
  const std::string unsupported =
      "unsupported CI provider or forge; use --provider github, --provider forgejo, --provider gitlab or "
      "--provider bitbucket";
  // Unlike gitlab and forgejo, the words github and bitbucket do not make a host of another name
  // acceptable.
  EXPECT_EQ(errorOf([&] { selectCICDProvider(c, {forge.baseURL(), "a/b"}, "github"); }), unsupported);
  EXPECT_EQ(errorOf([&] { selectCICDProvider(c, {forge.baseURL(), "a/b"}, "GitHub"); }), unsupported);
  EXPECT_EQ(errorOf([&] { selectCICDProvider(c, {forge.baseURL(), "a/b"}, "bitbucket"); }), unsupported);
  // The refusals are decided without a request as well.
  EXPECT_TRUE(forge.requests().empty());
}

TEST_F(CICDSelect, ProbesAnUnknownHostOnceForForgejo) {
  auto c = ctx();
  // The word forgejo in the page's keywords is what the probe has to go by here.
  forge.route("GET", "/", [](const testing::FakeRequest&) {
    return testing::FakeResponse::text(200, R"(<meta name="keywords" content="forgejo">)", "text/html");
  });
  auto found = selectCICDProvider(c, {forge.baseURL(), "a/b"}, "auto");
  EXPECT_EQ(found->Name(), "Forgejo");
  EXPECT_EQ(found->WorkflowPath("default"), ".forgejo/workflows/release.yml");
  // One probe settles the choice; the assertion also guards the index on the next line.
  ASSERT_EQ(forge.requests().size(), 1u);
  // The host is still unknown at this point, so the probe carries no credentials.
  EXPECT_FALSE(forge.requests()[0].header("Authorization"));

  // The same path now answers with a page that lacks the marker: the probe succeeds but identifies
  // nothing, which gives the general unsupported error.
  forge.route("GET", "/", [](const testing::FakeRequest&) {
    return testing::FakeResponse::text(200, "<html>plain</html>", "text/html");
  });
  EXPECT_EQ(errorOf([&] {
              selectCICDProvider(c, {forge.baseURL(), "a/b"}, "auto");
            }),
            "unsupported CI provider or forge; use --provider github, --provider forgejo, --provider gitlab or "
            "--provider bitbucket");

  // A redirect is not followed but reported as a failed detection, with its status, which keeps it
  // apart from a page that was read and not recognised.
  forge.fail("GET", "/", 302, "");
  EXPECT_EQ(errorOf([&] {
              selectCICDProvider(c, {forge.baseURL(), "a/b"}, "auto");
            }),
            "detect forgejo: forge detection: HTTP 302 (use --provider with --git-url if needed)");
}

TEST_F(CICDSelect, GitHubWithExplicitPortIsNotGitHub) {
  auto c = ctx();
  auto repo = deploy::parseCICDRemote("https://github.com:443/acme/shop.git", "", "");
  EXPECT_EQ(repo.BaseURL, "https://github.com:443");
  EXPECT_EQ(errorOf([&] { selectCICDProvider(c, repo, "github"); }),
            "unsupported CI provider or forge; use --provider github, --provider forgejo, --provider gitlab or "
            "--provider bitbucket");
}

}  // namespace
}  // namespace dz::commands::cicd
