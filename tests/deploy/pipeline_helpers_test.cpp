// Reading the origin remote and the small helpers pipeline files are made
// with (target encoding, secret names, quoting, checks).
#include <gtest/gtest.h>

#include "deploy/pipeline/remote.hpp"
#include "deploy/pipeline/secret_names.hpp"
#include "deploy/pipeline/validate.hpp"
#include "deploy/pipeline/yaml_text.hpp"
#include "support/tool_checks.hpp"

namespace dz::deploy {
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
      {"https://github.com:99999/acme/shop", bad},
      {"https://[::1/acme/shop", bad},
      {"https://github.com/shop.git", "origin must include owner/repository"},
      {"git@github.com:shop", "origin must include owner/repository"},
      {"https://github.com/acme/shop!", "invalid repository path"},
      {"https://github.com/acme//shop", "invalid repository path"},
      {"https://github.com/acme/.hidden/x", "invalid repository path"},
      // Dot segments are refused, not resolved into another repository.
      {"https://github.com/acme/../shop/x", "invalid repository path"},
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

}  // namespace
}  // namespace dz::deploy
