// The compose file on disk: finding or copying it, the single-image fix,
// the frontend choice and the multi-image placement, with their questions
// and --no-input errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/error.hpp"
#include "commands/common/compose_prompts.hpp"
#include "deploy/project_fixture.hpp"
#include "support/expect.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;
using deploy::buildModeMulti;
using deploy::buildPlan;
using deploy::deployOptions;

class Compose : public ProjectTest {
 protected:
  std::string compose() const { return dir.read("docker-compose.talvo.yml"); }
  bool composeExists() const { return fs::exists(dir / "docker-compose.talvo.yml"); }
  // The error text of `f`, failing the test when it does not throw.
  template <class F>
  std::string errorOf(F&& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    ADD_FAILURE() << "no error";
    return {};
  }
};

// ---- ensureComposeFile ----

TEST_F(Compose, EnsureFindsOrRefuses) {
  EXPECT_EQ(errorOf([&] { commands::ensureComposeFile(context(), true); }),
            "docker-compose.talvo.yml not found — run 'dorezuze stacks init' to generate one");
  dir.write("docker-compose.yml", "services:\n  app:\n    image: x\n");
  EXPECT_EQ(errorOf([&] { commands::ensureComposeFile(context(), true); }),
            "docker-compose.talvo.yml not found, but docker-compose.yml exists.\n"
            "  Run interactively (without --no-input) to migrate, or copy it manually:\n"
            "    cp docker-compose.yml docker-compose.talvo.yml");
  const std::string asked =
      "\n! docker-compose.talvo.yml not found, but docker-compose.yml exists.\n"
      "Copy docker-compose.yml → docker-compose.talvo.yml? (original kept intact) [Y/n] ";
  EXPECT_EQ(errorOf([&] { commands::ensureComposeFile(context("N\n"), false); }),
            "create docker-compose.talvo.yml and re-run, or copy manually:\n"
            "  cp docker-compose.yml docker-compose.talvo.yml");
  EXPECT_EQ(err.str(), asked);
  EXPECT_THROW(commands::ensureComposeFile(context(""), false), EOFError);
  EXPECT_FALSE(composeExists());

  commands::ensureComposeFile(context("\n"), false);
  EXPECT_EQ(compose(), "services:\n  app:\n    image: x\n");
  EXPECT_EQ(modeOf(dir / "docker-compose.talvo.yml"), 0644u);
  EXPECT_EQ(out.str(), "    [ok] Copied docker-compose.yml → docker-compose.talvo.yml\n");

  // Present: nothing asked, nothing written.
  dir.write("docker-compose.talvo.yml", "mine\n");
  commands::ensureComposeFile(context(), true);
  EXPECT_EQ(compose(), "mine\n");
  EXPECT_EQ(out.str() + err.str(), "");
}

// ---- fixComposeForPush ----

TEST_F(Compose, FixForPushWithOneService) {
  const std::string original = "services:\n  site:\n    build: .\n    ports:\n      - \"80:8080\"\n";
  dir.write("docker-compose.talvo.yml", original);
  fs::permissions(dir / "docker-compose.talvo.yml", fs::perms(0600));

  EXPECT_EQ(errorOf([&] { commands::fixComposeForPush(context("n\n"), false); }),
            "set the image of service \"site\" to app:latest in docker-compose.talvo.yml,\n"
            "  then re-run 'dorezuze stacks push'.\n  Or run 'dorezuze stacks init' to regenerate "
            "docker-compose.talvo.yml.");
  EXPECT_EQ(err.str(),
            "\n! docker-compose.talvo.yml service \"site\" does not use app:latest.\nSet it automatically? [Y/n] ");
  EXPECT_EQ(compose(), original);
  EXPECT_THROW(commands::fixComposeForPush(context(""), false), EOFError);

  commands::fixComposeForPush(context(), true);
  EXPECT_EQ(compose(), "services:\n  site:\n    image: app:latest\n    ports:\n      - \"80:8080\"\n");
  EXPECT_EQ(out.str(), "    [ok] Updated docker-compose.talvo.yml: service \"site\" now uses app:latest\n");
  EXPECT_EQ(err.str(), "");
  // The user's permissions survive the rewrite.
  EXPECT_EQ(modeOf(dir / "docker-compose.talvo.yml"), 0600u);
}

TEST_F(Compose, FixForPushWithSeveralServices) {
  const std::string original = "services:\n  db:\n    image: postgres\n  site:\n    build: .\n";
  dir.write("docker-compose.talvo.yml", original);
  EXPECT_EQ(errorOf([&] { commands::fixComposeForPush(context(), true); }),
            "docker-compose.talvo.yml does not reference app:latest and has multiple services (db, site)\n"
            "  Set image: app:latest on the app service and re-run, or omit --no-input to be prompted.\n"
            "  Or run 'dorezuze stacks init' to regenerate docker-compose.talvo.yml.");
  EXPECT_EQ(compose(), original);

  commands::fixComposeForPush(context("2\n"), false);
  EXPECT_EQ(err.str(),
            "\n! docker-compose.talvo.yml does not reference app:latest.\n"
            "Which service contains your application code?\n  [1] db\n  [2] site\nSelect [1-2]: ");
  EXPECT_EQ(compose(), "services:\n  db:\n    image: postgres\n  site:\n    image: app:latest\n");
}

TEST_F(Compose, FixForPushWithoutServicesOrFile) {
  EXPECT_THROW(commands::fixComposeForPush(context(), true), Error);
  dir.write("docker-compose.talvo.yml", "services: {app: {image: x}}\n");
  EXPECT_EQ(errorOf([&] { commands::fixComposeForPush(context(), true); }),
            "docker-compose.talvo.yml does not reference app:latest\n"
            "  Set the image of your app service to app:latest in docker-compose.talvo.yml, for example:\n\n"
            "    services:\n      app:\n        image: app:latest\n\n"
            "  Then re-run 'dorezuze stacks push'.\n"
            "  Or run 'dorezuze stacks init' to regenerate docker-compose.talvo.yml.");
}

// ---- resolveFrontend ----

buildPlan apiWebPlan() { return {buildModeMulti, deploy::imagesFromDockerfiles({"api/Dockerfile", "web/Dockerfile"})}; }

struct frontendCase {
  std::string name;
  std::string saved;
  std::string flag;
  std::string content;
  bool noInput = false;
  std::string input;
  std::string want;
  bool changed = false;
  std::string out;
  std::string err;
  std::string error;
};

TEST_F(Compose, FrontendChoice) {
  const std::string port80OnWeb = "services:\n  web:\n    ports:\n      - 80:8080\n";
  const std::string question =
      "\nFrontend service Multi-image deploys need exactly one service to publish port 80 (the public entry "
      "point).\nWhich service is the frontend?\n  [1] api\n  [2] web\nSelect [1-2]: ";
  const std::vector<frontendCase> cases = {
      {"flag", "api", "web", port80OnWeb, true, "", "web", true, "", "", ""},
      {"flag equal to the saved one", "web", "web", "", true, "", "web", false, "", "", ""},
      {"flag naming no image", "", "db", "", true, "", "", false, "", "",
       "--frontend \"db\" does not match any planned image; available: api, web"},
      {"saved", "api", "", port80OnWeb, true, "", "api", false, "", "", ""},
      {"saved but gone, found in the compose file", "www", "", port80OnWeb, true, "", "web", true,
       "    ! Saved frontend \"www\" no longer matches any planned image, re-selecting\n"
       "    [ok] docker-compose.talvo.yml already publishes port 80 on service \"web\"; using it as frontend\n",
       "", ""},
      {"port 80 on a service that is no planned image", "", "", "services:\n  proxy:\n    ports:\n      - 80:80\n",
       false, "1\n", "api", true, "", question, ""},
      {"asked", "", "", "", false, "2\n", "web", true, "", question, ""},
      {"no input", "www", "", "", true, "", "", true,
       "    ! Saved frontend \"www\" no longer matches any planned image, re-selecting\n", "",
       "multi-image mode requires a frontend service (the one publishing port 80).\n"
       "  Pass --frontend <name> with one of: api, web"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::State rec;
    rec.FrontendImage = c.saved;
    deployOptions opts;
    opts.Frontend = c.flag;
    opts.NoInput = c.noInput;
    const Context& ctx = context(c.input);
    if (!c.error.empty()) {
      EXPECT_EQ(errorOf([&] { commands::resolveFrontend(ctx, apiWebPlan(), rec, c.content, opts); }), c.error);
      EXPECT_EQ(rec.FrontendImage, c.saved == "www" ? "" : c.saved);
    } else {
      auto got = commands::resolveFrontend(ctx, apiWebPlan(), rec, c.content, opts);
      EXPECT_EQ(got.frontend, c.want);
      EXPECT_EQ(got.changed, c.changed);
      EXPECT_EQ(rec.FrontendImage, c.want);
    }
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
  // Single-image plans have no frontend.
  state::State rec;
  auto none = commands::resolveFrontend(context(), {deploy::buildModeSingle, {{"app:latest", "", ".", "", "."}}}, rec,
                                        port80OnWeb, deployOptions{});
  EXPECT_EQ(none.frontend, "");
  EXPECT_FALSE(none.changed);
  EXPECT_THROW(commands::resolveFrontend(context(""), apiWebPlan(), rec, "", deployOptions{}), EOFError);
}

// ---- validateOrPatchComposeForMulti ----

TEST_F(Compose, MultiWritesTheStubWhenThereIsNoFile) {
  EXPECT_TRUE(commands::validateOrPatchComposeForMulti(context(), apiWebPlan(), "web", true));
  EXPECT_EQ(compose(), deploy::composeStubForPlan(apiWebPlan().Images, "web"));
  EXPECT_EQ(modeOf(dir / "docker-compose.talvo.yml"), 0644u);
  EXPECT_EQ(out.str(), "    [ok] Wrote docker-compose.talvo.yml stub with 2 services (frontend: web)\n");
}

TEST_F(Compose, MultiLeavesACompleteFileAlone) {
  const std::string text = "services:\n  api:\n    image: app-api:latest\n# app-web:latest is served elsewhere\n";
  dir.write("docker-compose.talvo.yml", text);
  EXPECT_FALSE(commands::validateOrPatchComposeForMulti(context(), apiWebPlan(), "web", true));
  EXPECT_EQ(compose(), text);
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST_F(Compose, MultiPatchesBuildOnlyServicesWithoutAsking) {
  dir.write("docker-compose.talvo.yml",
            "services:\n  api:\n    build: ./api\n  web:\n    build:\n      context: ./web\n    ports:\n"
            "      - \"80:8080\"\n");
  EXPECT_FALSE(commands::validateOrPatchComposeForMulti(context(), apiWebPlan(), "web", true));
  EXPECT_EQ(compose(),
            "services:\n  api:\n    image: app-api:latest\n  web:\n    image: app-web:latest\n    ports:\n"
            "      - \"80:8080\"\n");
  EXPECT_EQ(out.str(),
            "    [ok] Updated service \"api\" to use app-api:latest\n"
            "    [ok] Updated service \"web\" to use app-web:latest\n");
}

TEST_F(Compose, MultiWithoutInputWritesNothingWhenImagesStayMissing) {
  const std::string text = "services:\n  api:\n    build: ./api\n  web:\n    image: nginx\n    build: ./web\n";
  dir.write("docker-compose.talvo.yml", text);
  EXPECT_EQ(errorOf([&] { commands::validateOrPatchComposeForMulti(context(), apiWebPlan(), "web", true); }),
            "docker-compose.talvo.yml is missing references to 1 planned image(s):\n  - app-web:latest (web)\n"
            "  Add a service for each image (image: <tag>) and re-run, or omit --no-input to be prompted.");
  EXPECT_EQ(compose(), text);
}

TEST_F(Compose, MultiAsksWhereEachMissingImageGoes) {
  dir.write("docker-compose.talvo.yml",
            "services:\r\n  backend:\r\n    restart: always\r\n  db:\r\n    image: postgres\r\n  front:\r\n"
            "    command: serve");
  commands::validateOrPatchComposeForMulti(context("1\n2\n"), apiWebPlan(), "web", false);
  EXPECT_EQ(compose(),
            "services:\r\n  backend:\r\n    image: app-api:latest\r\n    restart: always\r\n  db:\r\n"
            "    image: postgres\r\n  front:\r\n    command: serve\r\n"
            "\r\n  web:\r\n    image: app-web:latest\r\n    restart: unless-stopped\r\n    ports:\r\n"
            "      - \"80:8080\"\r\n");
  EXPECT_EQ(err.str(),
            "\n! docker-compose.talvo.yml has no service using app-api:latest.\nMap this image to:\n"
            "  [1] backend\n  [2] front\n  [3] Append a new service named \"api\"\n"
            "  [4] Skip (you will edit docker-compose.talvo.yml manually)\nSelect [1-4]: "
            "\n! docker-compose.talvo.yml has no service using app-web:latest.\nMap this image to:\n"
            "  [1] front\n  [2] Append a new service named \"web\"\n"
            "  [3] Skip (you will edit docker-compose.talvo.yml manually)\nSelect [1-3]: ");
  EXPECT_EQ(out.str(),
            "    [ok] Updated service \"backend\" to use app-api:latest\n"
            "    [ok] Appended frontend service \"web\" (image: app-web:latest, port 80)\n");
}

TEST_F(Compose, MultiAppendsToAFileWithoutServices) {
  dir.write("docker-compose.talvo.yml", "");
  commands::validateOrPatchComposeForMulti(context("1\n1\n"), apiWebPlan(), "api", false);
  EXPECT_EQ(compose(),
            "services:\n\n  api:\n    image: app-api:latest\n    restart: unless-stopped\n    ports:\n"
            "      - \"80:8080\"\n\n  web:\n    image: app-web:latest\n    restart: unless-stopped\n");
  EXPECT_EQ(out.str(),
            "    [ok] Appended frontend service \"api\" (image: app-api:latest, port 80)\n"
            "    [ok] Appended service \"web\" (image: app-web:latest)\n");
}

TEST_F(Compose, MultiSkipOrEndOfInputLeavesTheFileUntouched) {
  const std::string text = "services:\n  backend:\n    build: ./api\n  other:\n    command: x\n";
  for (const std::string input : {"3\n", "1\n"}) {
    dir.write("docker-compose.talvo.yml", text);
    SCOPED_TRACE(input);
    std::string error;
    try {
      commands::validateOrPatchComposeForMulti(context(input), apiWebPlan(), "web", false);
    } catch (const EOFError&) {
      error = "EOF";
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error,
              input == "1\n" ? "EOF" : "aborted: docker-compose.talvo.yml is incomplete (missing app-api:latest)");
    EXPECT_EQ(compose(), text);
  }
}

}  // namespace
}  // namespace dz::testing
