// The compose file's image lines moved from local tags to registry images.
#include <gtest/gtest.h>

#include <sstream>

#include "commands/cicd/project_files.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_checks.hpp"

namespace dz::commands::cicd {
namespace {

using testing::errorOf;

// Checks how image references in docker-compose.talvo.yml are moved to the registry images that a
// pipeline pushes. Tests write a compose file into a temporary directory, run one rewriting
// function on it, then compare the file, the printed text and the result or error. Answers to
// prompts come from a string given to ctx(), and the last argument of the rewriting functions
// decides whether they ask at all. The output streams belong to the fixture and ctx() does not
// empty them, so text from several runs in one test adds up.
class ProjectFiles : public ::testing::Test {
 protected:
  Context ctx(const std::string& input = "") {
    in.str(input);
    // str() replaces the text but keeps the stream's state flags. Without clear(), an end-of-file
    // left by an earlier run would make the next answer unreadable.
    in.clear();
    Context c;
    // The context points at the fixture's own streams, so two contexts made in one test share
    // input and output.
    c.in = &in;
    c.out = &out;
    c.err = &err;
    c.cwd = dir.path();
    return c;
  }
  void compose(const std::string& text) { dir.write("docker-compose.talvo.yml", text); }
  std::string compose() const { return dir.read("docker-compose.talvo.yml"); }

  testing::TempDir dir;
  std::istringstream in;
  std::ostringstream out, err;
};

TEST_F(ProjectFiles, SingleImagePlaceholderLines) {
  // Four near misses in one file: a bare name with a CRLF ending, a tag after extra spaces, a
  // longer name that merely starts with app, and a quoted name. The first two change and keep
  // their spacing and line ending; the other two stay as they are.
  compose(
      "services:\n  web:\n    image: app\r\n  job:\n    image:   app:2.0\n  x:\n    image: app-web:latest\n"
      "  y:\n    image: \"app\"\n");
  auto c = ctx();
  EXPECT_TRUE(replaceLocalhostImage(c, "ghcr.io/acme/shop", true));
  EXPECT_EQ(compose(),
            "services:\n  web:\n    image: ghcr.io/acme/shop:latest\r\n  job:\n    image:   ghcr.io/acme/shop:latest\n"
            "  x:\n    image: app-web:latest\n  y:\n    image: \"app\"\n");
  EXPECT_EQ(out.str(), "    [ok] Updated image reference in docker-compose.talvo.yml\n");
  // No line is left that matches, so the second run reports no change.
  EXPECT_FALSE(replaceLocalhostImage(c, "ghcr.io/acme/shop", true));
}

TEST_F(ProjectFiles, SingleImageAsksFirst) {
  const std::string original = "services:\n  web:\n    image: app:latest\n";
  compose(original);
  auto c = ctx("n\n");
  EXPECT_FALSE(replaceLocalhostImage(c, "ghcr.io/acme/shop", false));
  EXPECT_EQ(compose(), original);
  EXPECT_EQ(err.str(),
            "\n! docker-compose.talvo.yml references app:latest but CI/CD requires ghcr.io/acme/shop:latest.\n"
            "  Affected lines:\n  line 3:  image: app:latest\n\n"
            "Replace image reference(s) with ghcr.io/acme/shop:latest? [Y/n] ");
  EXPECT_EQ(out.str(), "    [skip] Skipped — update docker-compose.talvo.yml manually before pushing\n");

  // An empty answer takes the default, yes. The declined run left the file alone, so the same line
  // is still there to replace.
  auto yes = ctx("\n");
  EXPECT_TRUE(replaceLocalhostImage(yes, "ghcr.io/acme/shop", false));
  EXPECT_EQ(compose(), "services:\n  web:\n    image: ghcr.io/acme/shop:latest\n");
}

// A compose file that is a link out of the project (a cloned repository
// pointing at one of the user's files) is not rewritten; the link is named.
TEST_F(ProjectFiles, ComposeLinkOutOfTheProjectIsRefused) {
  testing::TempDir outside;
  const std::string original = "services:\n  web:\n    image: app:latest\n";
  const auto victim = outside.write("compose.yml", original);
  std::filesystem::create_symlink(victim, dir / "docker-compose.talvo.yml");
  auto c = ctx();
  // Passing true skips the question, so the error comes from the link check and not from a
  // declined prompt.
  EXPECT_EQ(errorOf([&] { replaceLocalhostImage(c, "ghcr.io/acme/shop", true); }),
            "write docker-compose.talvo.yml: refusing to write through " + (dir / "docker-compose.talvo.yml").string() +
                ": it is a symbolic link to " + victim.string() + ", outside " + dir.path().string());
  EXPECT_EQ(outside.read("compose.yml"), original);
}

// Two images, web first and worker second; the tests below index into this order. Against the base
// ghcr.io/acme/shop they become shop-web and shop-worker.
deploy::buildPlan multiPlan() {
  deploy::buildPlan p;
  p.Mode = deploy::buildModeMulti;
  p.Images = {{"app-web:latest", "web", "web", "", "web"}, {"app-worker:latest", "worker", "worker", "", "worker"}};
  return p;
}

TEST_F(ProjectFiles, MultiImageReferences) {
  // One reference is local, quoted and tagged 1.0, the other already remote. The local one loses
  // both quotes and tag, unlike the single-image case, where a quoted name is left alone.
  compose("services:\n  web:\n    image: \"app-web:1.0\"\n  worker:\n    image: ghcr.io/acme/shop-worker:latest\n");
  auto c = ctx();
  EXPECT_TRUE(replaceMultiImageReferences(c, multiPlan(), "ghcr.io/acme/shop", true));
  EXPECT_EQ(compose(),
            "services:\n  web:\n    image: ghcr.io/acme/shop-web:latest\n  worker:\n    image: "
            "ghcr.io/acme/shop-worker:latest\n");
  // Already remote: untouched, nothing asked.
  auto again = ctx();
  EXPECT_FALSE(replaceMultiImageReferences(again, multiPlan(), "ghcr.io/acme/shop", false));
  // Covers both runs, as the error stream was never emptied: neither of them asked anything.
  EXPECT_EQ(err.str(), "");
}

TEST_F(ProjectFiles, MultiImageMissingOrDeclined) {
  compose("services:\n  web:\n    image: app-web\n");
  auto c = ctx();
  // A planned image with neither its local nor its remote name in the file is an error, even when
  // questions are skipped.
  EXPECT_EQ(errorOf([&] { replaceMultiImageReferences(c, multiPlan(), "ghcr.io/acme/shop", true); }),
            "docker-compose.talvo.yml does not reference all planned CI/CD images:\n"
            "  - app-worker:latest or ghcr.io/acme/shop-worker:latest\n"
            "Update the image references and re-run setup-cicd");

  compose("services:\n  web:\n    image: app-web\n  worker:\n    image: app-worker:latest\n");
  auto no = ctx("N\n");
  // Declining is an error here, while the single-image function just returns false.
  EXPECT_EQ(errorOf([&] { replaceMultiImageReferences(no, multiPlan(), "ghcr.io/acme/shop", false); }),
            "docker-compose.talvo.yml still references local app-* images but CI/CD requires registry images");
  EXPECT_NE(err.str().find("  line 3:  app-web -> ghcr.io/acme/shop-web:latest\n"
                           "  line 5:  app-worker:latest -> ghcr.io/acme/shop-worker:latest\n"),
            std::string::npos);
  EXPECT_EQ(compose(), "services:\n  web:\n    image: app-web\n  worker:\n    image: app-worker:latest\n");
}

TEST_F(ProjectFiles, PlanForThePipeline) {
  auto p = cicdPlanOf(multiPlan());
  EXPECT_TRUE(p.Multi);
  // Stops the test on a wrong size, so that the index below stays in range.
  ASSERT_EQ(p.Images.size(), 2u);
  EXPECT_EQ(p.Images[1].Name, "worker");
  EXPECT_EQ(setupCICDLocalImageBase(multiPlan().Images[0]), "app-web");
}

TEST_F(ProjectFiles, TheAppServiceRunsThePipelinesImage) {
  const std::string image = "ghcr.io/acme/shop";
  struct Case {
    // An empty error means the call must succeed, and an empty after means the file must stay
    // exactly as it was written.
    std::string compose, input, error, after;
  };
  const std::string refused =
      "docker-compose.talvo.yml names no image the pipeline pushes (ghcr.io/acme/shop:latest)\n  Set image: "
      "ghcr.io/acme/shop:latest on the app service and re-run dorezuze stacks setup-cicd";
  // A lone service with a build is the one to point at the image, and its build block goes, nested
  // keys included. With two building services, or none and a foreign image, there is no single
  // candidate and the call is refused.
  const Case cases[] = {
      // Already the pipeline's image, with or without the tag: untouched.
      {"services:\n  web:\n    image: \"ghcr.io/acme/shop:latest\"\n", "", "", ""},
      {"services:\n  web:\n    image: ghcr.io/acme/shop\n", "", "", ""},
      // The one building service, asked first; its build goes, as for push.
      {"services:\n  web:\n    build: .\n  db:\n    image: postgres:16\n", "\n", "",
       "services:\n  web:\n    image: ghcr.io/acme/shop:latest\n  db:\n    image: postgres:16\n"},
      {"services:\n  web:\n    image: shop:latest\n    build:\n      context: .\n", "y\n", "",
       "services:\n  web:\n    image: ghcr.io/acme/shop:latest\n"},
      {"services:\n  web:\n    build: .\n", "n\n",
       "docker-compose.talvo.yml service \"web\" does not use ghcr.io/acme/shop:latest, which CI/CD deploys", ""},
      // Nothing to point, or no telling which.
      {"services:\n  web:\n    image: shop:latest\n", "", refused, ""},
      {"services:\n  a:\n    build: a\n  b:\n    build: b\n", "", refused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compose);
    compose(c.compose);
    // Fresh input for each case, so an unread answer cannot leak into the next one.
    auto x = ctx(c.input);
    EXPECT_EQ(errorOf([&] { pointAppServiceAtPipelineImage(x, image, false); }), c.error);
    // Runs after failures too, which shows that a refusal or a declined prompt leaves the file
    // untouched.
    EXPECT_EQ(compose(), c.after.empty() ? c.compose : c.after);
  }
}

}  // namespace
}  // namespace dz::commands::cicd
