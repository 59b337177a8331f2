// Build plans: discovery, naming, resolution against the remembered
// target record, fingerprint and confirmation.
#include "deploy/buildplan.hpp"
#include "commands/common/plan_prompts.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>

#include "base/error.hpp"
#include "deploy/project_fixture.hpp"
#include "support/tool_checks.hpp"

namespace dz::testing {
namespace {

using deploy::buildModeMulti;
using deploy::buildModeSingle;
using deploy::buildPlan;
using deploy::deployOptions;
using deploy::plannedImage;

class BuildPlan : public ProjectTest {};

// ---- discovery and names ----

TEST_F(BuildPlan, DiscoveryWalksTwoLevelsInLexicalOrderSkippingHiddenVendorAndLinks) {
  files({"Dockerfile", "web/Dockerfile", "api/Dockerfile", "Frontend/Dockerfile", "frontend/Dockerfile",
         "a/b/Dockerfile", "a/b/c/Dockerfile", ".git/x/Dockerfile", "node_modules/x/Dockerfile", "vendor/Dockerfile",
         "api/dockerfile", "api/Dockerfile.dev", "docs/.hidden/Dockerfile", "my app/Dockerfile"});
  std::filesystem::create_directory_symlink(dir / "api", dir / "linked");
  std::filesystem::create_directory(dir / "file-link-dir");
  std::filesystem::create_symlink(dir / "web" / "Dockerfile", dir / "file-link-dir" / "Dockerfile");

  EXPECT_EQ(
      deploy::findDockerfilesInSubdirsAt(dir.path(), 2),
      (std::vector<std::string>{"Frontend/Dockerfile", "a/b/Dockerfile", "api/Dockerfile", "file-link-dir/Dockerfile",
                                "frontend/Dockerfile", "my app/Dockerfile", "web/Dockerfile"}));
  EXPECT_EQ(deploy::findDockerfilesInSubdirsAt(dir.path(), 1),
            (std::vector<std::string>{"Frontend/Dockerfile", "api/Dockerfile", "file-link-dir/Dockerfile",
                                      "frontend/Dockerfile", "my app/Dockerfile", "web/Dockerfile"}));
}

TEST_F(BuildPlan, DiscoverySkipsUnreadableDirectories) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  files({"api/Dockerfile", "locked/Dockerfile", "web/Dockerfile"});
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  EXPECT_EQ(deploy::findDockerfilesInSubdirsAt(dir.path(), 2),
            (std::vector<std::string>{"api/Dockerfile", "web/Dockerfile"}));
}

TEST(ImageNames, FromDirectories) {
  const std::pair<std::string, std::string> cases[] = {
      {"services/API_v2", "services-api-v2"},
      {".", "app"},
      {"", "app"},
      {"--", "app"},
      {"my app", "my-app"},
      {"a\\b", "a-b"},
      {"..", "app"},
      {"Ünïcode/x", "n-code-x"},
      {"abcdefghijklmnopqrstuvwxyz012345678", "abcdefghijklmnopqrstuvwxyz012345"},
      {"abcdefghijklmnopqrstuvwxyz01234/zz", "abcdefghijklmnopqrstuvwxyz01234"},
  };
  for (const auto& [dirName, want] : cases) EXPECT_EQ(deploy::imageNameFromDir(dirName), want) << dirName;
}

TEST(ImageNames, DuplicatesGetNumberedInOrder) {
  EXPECT_EQ(deploy::dedupeImageNames({"web", "api", "web", "web", "api"}),
            (std::vector<std::string>{"web", "api", "web-2", "web-3", "api-2"}));
  // A name that already carries such a suffix is left as it is.
  EXPECT_EQ(deploy::dedupeImageNames({"web-2", "web", "web"}), (std::vector<std::string>{"web-2", "web", "web-2"}));
  EXPECT_TRUE(deploy::dedupeImageNames({}).empty());
}

TEST(ImageNames, ImagesFromDockerfilesAndStateRoundTrip) {
  auto images = deploy::imagesFromDockerfiles(
      {"frontend/Dockerfile", "Frontend/Dockerfile", "a/b/Dockerfile", "my app/Dockerfile", "a//b/../c/Dockerfile"});
  std::vector<plannedImage> want = {
      {"app-frontend:latest", "frontend", "frontend", "frontend/Dockerfile", "frontend"},
      {"app-frontend-2:latest", "frontend-2", "Frontend", "Frontend/Dockerfile", "Frontend"},
      {"app-a-b:latest", "a-b", "a/b", "a/b/Dockerfile", "a/b"},
      {"app-my-app:latest", "my-app", "my app", "my app/Dockerfile", "my app"},
      {"app-a-c:latest", "a-c", "a/c", "a//b/../c/Dockerfile", "a/c"},
  };
  EXPECT_EQ(images, want);
  auto entries = deploy::planToStateImages(images);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[1], (state::ImageEntry{"frontend-2", "Frontend", "Frontend/Dockerfile"}));
  EXPECT_EQ(deploy::stateImagesToPlan(entries), want);
}

// ---- resolution ----

struct savedRecord {
  savedRecord() = default;
  savedRecord(std::string path, std::vector<state::ImageEntry> images = {}, std::string front = {},
              std::string confirmedPlan = {})
      : dockerfilePath(std::move(path)),
        multi(std::move(images)),
        frontend(std::move(front)),
        confirmed(std::move(confirmedPlan)) {}
  std::string dockerfilePath;
  std::vector<state::ImageEntry> multi;
  std::string frontend;
  std::string confirmed;
  bool operator==(const savedRecord&) const = default;
};

std::ostream& operator<<(std::ostream& os, const savedRecord& r) {
  os << "{path=" << r.dockerfilePath << " multi=[";
  for (const auto& e : r.multi) os << e.Name << "," << e.Dir << "," << e.Dockerfile << ";";
  return os << "] frontend=" << r.frontend << " confirmed=" << r.confirmed << "}";
}

const std::vector<state::ImageEntry> kSavedApiWeb = {{"api", "api", "api/Dockerfile"},
                                                     {"web", "web", "web/Dockerfile"}};

deployOptions opts(std::function<void(deployOptions&)> set = {}) {
  deployOptions o;
  if (set) set(o);
  return o;
}

struct resolveCase {
  std::string name;
  std::vector<std::string> files;
  savedRecord saved;
  deployOptions options;
  std::string input;
  // The planned images as (tag, dockerfile, context); none: no plan.
  std::vector<std::array<std::string, 3>> images;
  bool multi = false;
  bool changed = false;
  savedRecord after;
  std::string out;
  std::string err;
};

TEST_F(BuildPlan, ResolvesInRuleOrder) {
  const std::string oneFoundPrompt =
      "Dockerfile not found in current directory.\nFound at: svc/Dockerfile\nUse this Dockerfile? [Y/n] ";
  const std::vector<resolveCase> cases = {
      {"root Dockerfile beats subdirectories",
       {"Dockerfile", "api/Dockerfile", "web/Dockerfile"},
       {},
       opts(),
       "",
       {{"app:latest", "", "."}},
       false,
       false,
       {},
       "",
       ""},
      {"--multi beats the root Dockerfile",
       {"Dockerfile", "api/Dockerfile", "web/Dockerfile"},
       {},
       opts([](auto& o) { o.Multi = true; }),
       "",
       {{"app-api:latest", "api/Dockerfile", "api"}, {"app-web:latest", "web/Dockerfile", "web"}},
       true,
       true,
       {"", kSavedApiWeb, "", ""},
       "",
       ""},
      {"two subdirectories make a multi-image plan",
       {"web/Dockerfile", "api/Dockerfile"},
       {"old/Dockerfile"},
       opts(),
       "",
       {{"app-api:latest", "api/Dockerfile", "api"}, {"app-web:latest", "web/Dockerfile", "web"}},
       true,
       true,
       {"", kSavedApiWeb, "", ""},
       "    ! Saved Dockerfile path \"old/Dockerfile\" no longer exists, re-searching...\n",
       ""},
      {"no Dockerfile anywhere", {"README.md", "deep/a/b/Dockerfile"}, {}, opts(), "", {}, false, false, {}, "", ""},
      {"one in a subdirectory, no input",
       {"svc/Dockerfile"},
       {},
       opts([](auto& o) { o.NoInput = true; }),
       "",
       {{"app:latest", "svc/Dockerfile", "."}},
       false,
       true,
       {"svc/Dockerfile"},
       "    [ok] Using Dockerfile found at svc/Dockerfile\n",
       ""},
      {"one in a subdirectory, accepted",
       {"svc/Dockerfile"},
       {},
       opts(),
       "\n",
       {{"app:latest", "svc/Dockerfile", "."}},
       false,
       true,
       {"svc/Dockerfile"},
       "",
       oneFoundPrompt},
      {"one in a subdirectory, accepted with Y",
       {"svc/Dockerfile"},
       {},
       opts(),
       "Y\n",
       {{"app:latest", "svc/Dockerfile", "."}},
       false,
       true,
       {"svc/Dockerfile"},
       "",
       oneFoundPrompt},
      {"one in a subdirectory, declined",
       {"svc/Dockerfile"},
       {},
       opts(),
       "yes\n",
       {},
       false,
       false,
       {},
       "",
       oneFoundPrompt},
      {"--dockerfile clears the multi-image memory",
       {"docker/Dockerfile.prod", "api/Dockerfile", "web/Dockerfile"},
       {"", kSavedApiWeb, "web", "abc"},
       opts([](auto& o) {
         o.Dockerfile = "docker/Dockerfile.prod";
         o.Multi = true;
         o.Image = "shop:v2";
       }),
       "",
       {{"shop:v2", "docker/Dockerfile.prod", "."}},
       false,
       true,
       {"docker/Dockerfile.prod"},
       "",
       ""},
      {"--dockerfile already remembered",
       {"Dockerfile.dev"},
       {"Dockerfile.dev"},
       opts([](auto& o) { o.Dockerfile = "Dockerfile.dev"; }),
       "",
       {{"app:latest", "Dockerfile.dev", "."}},
       false,
       false,
       {"Dockerfile.dev"},
       "",
       ""},
      {"--dockerfile with blanks and ..",
       {"sub dir/x", "my file/Dockerfile"},
       {},
       opts([](auto& o) { o.Dockerfile = "sub dir/../my file/Dockerfile"; }),
       "",
       {{"app:latest", "sub dir/../my file/Dockerfile", "."}},
       false,
       true,
       {"sub dir/../my file/Dockerfile"},
       "",
       ""},
      {"remembered Dockerfile",
       {"Dockerfile", "ops/Dockerfile"},
       {"ops/Dockerfile"},
       opts(),
       "",
       {{"app:latest", "ops/Dockerfile", "."}},
       false,
       false,
       {"ops/Dockerfile"},
       "",
       ""},
      {"remembered Dockerfile gone, root one used",
       {"Dockerfile"},
       {"ops/Dockerfile"},
       opts(),
       "",
       {{"app:latest", "", "."}},
       false,
       true,
       {},
       "    ! Saved Dockerfile path \"ops/Dockerfile\" no longer exists, re-searching...\n",
       ""},
      {"remembered multi-image plan",
       {"api/Dockerfile", "web/Dockerfile", "new/Dockerfile"},
       {"", kSavedApiWeb, "web", "abc"},
       opts(),
       "",
       {{"app-api:latest", "api/Dockerfile", "api"}, {"app-web:latest", "web/Dockerfile", "web"}},
       true,
       false,
       {"", kSavedApiWeb, "web", "abc"},
       "",
       ""},
      {"remembered multi-image plan lost a Dockerfile",
       {"api/Dockerfile", "worker/Dockerfile"},
       {"", kSavedApiWeb, "web", "abc"},
       opts(),
       "",
       {{"app-api:latest", "api/Dockerfile", "api"}, {"app-worker:latest", "worker/Dockerfile", "worker"}},
       true,
       true,
       {"", {{"api", "api", "api/Dockerfile"}, {"worker", "worker", "worker/Dockerfile"}}, "", ""},
       "    ! Saved multi-image entries no longer all resolve, re-discovering...\n",
       ""},
      {"remembered multi-image plan lost a Dockerfile, one left",
       {"api/Dockerfile"},
       {"", kSavedApiWeb, "web", "abc"},
       opts([](auto& o) { o.NoInput = true; }),
       "",
       {{"app:latest", "api/Dockerfile", "."}},
       false,
       true,
       {"api/Dockerfile"},
       "    ! Saved multi-image entries no longer all resolve, re-discovering...\n"
       "    [ok] Using Dockerfile found at api/Dockerfile\n",
       ""},
      {"--single leaves the multi-image memory alone",
       {"Dockerfile", "api/Dockerfile", "web/Dockerfile"},
       {"", kSavedApiWeb, "web", "abc"},
       opts([](auto& o) { o.Single = true; }),
       "",
       {{"app:latest", "", "."}},
       false,
       false,
       {"", kSavedApiWeb, "web", "abc"},
       "",
       ""},
      {"--single picks among subdirectories",
       {"a/Dockerfile", "b/Dockerfile"},
       {},
       opts([](auto& o) { o.Single = true; }),
       "2\n",
       {{"app:latest", "b/Dockerfile", "."}},
       false,
       true,
       {"b/Dockerfile"},
       "",
       "Select Dockerfile (--single forced):\n  [1] a/Dockerfile\n  [2] b/Dockerfile\nSelect [1-2]: "},
      {"--single without input takes the first",
       {"b/Dockerfile", "a/Dockerfile"},
       {},
       opts([](auto& o) {
         o.Single = true;
         o.NoInput = true;
       }),
       "",
       {{"app:latest", "a/Dockerfile", "."}},
       false,
       true,
       {"a/Dockerfile"},
       "",
       ""},
      {"--single with one subdirectory asks nothing",
       {"a/Dockerfile"},
       {},
       opts([](auto& o) { o.Single = true; }),
       "",
       {{"app:latest", "a/Dockerfile", "."}},
       false,
       true,
       {"a/Dockerfile"},
       "",
       ""},
      {"--single with nothing found", {}, {}, opts([](auto& o) { o.Single = true; }), "", {}, false, false, {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    for (const auto& f : c.files) project.write(f, "FROM scratch\n");
    state::State rec;
    rec.DockerfilePath = c.saved.dockerfilePath;
    rec.MultiImages = c.saved.multi;
    rec.FrontendImage = c.saved.frontend;
    rec.MultiPlanConfirmed = c.saved.confirmed;

    const Context& ctx = context(c.input);
    Context here = ctx;
    here.cwd = project.path();
    auto got = commands::resolveBuildPlan(here, rec, c.options);

    ASSERT_EQ(got.plan.has_value(), !c.images.empty());
    if (got.plan) {
      EXPECT_EQ(got.plan->Mode, c.multi ? buildModeMulti : buildModeSingle);
      std::vector<std::array<std::string, 3>> images;
      for (const auto& img : got.plan->Images) {
        images.push_back({img.Tag, img.Dockerfile, img.Context});
        EXPECT_EQ(img.Dir, img.Context);
        EXPECT_EQ(img.Name.empty(), !c.multi);
      }
      EXPECT_EQ(images, c.images);
    }
    EXPECT_EQ(got.changed, c.changed);
    EXPECT_EQ((savedRecord{rec.DockerfilePath, rec.MultiImages, rec.FrontendImage, rec.MultiPlanConfirmed}), c.after);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST_F(BuildPlan, ResolutionErrors) {
  files({"api/Dockerfile", "deep/a/b/Dockerfile", ".hidden/Dockerfile"});
  state::State rec;
  rec.MultiImages = kSavedApiWeb;
  try {
    commands::resolveBuildPlan(context(), rec, opts([](auto& o) { o.Dockerfile = "no such/Dockerfile"; }));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "Dockerfile not found at \"no such/Dockerfile\": stat no such/Dockerfile: No such file or "
                 "directory");
  }
  try {
    commands::resolveBuildPlan(context(), rec, opts([](auto& o) { o.Multi = true; }));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "--multi requires at least two Dockerfiles in subdirectories; found 1");
  }
  // Nothing was forgotten on the way to an error.
  EXPECT_EQ(rec.MultiImages, kSavedApiWeb);

  // At the end of input the question fails instead of waiting.
  state::State fresh;
  std::filesystem::remove_all(dir / "deep");
  EXPECT_THROW(commands::resolveBuildPlan(context(""), fresh, opts()), EOFError);
}

TEST_F(BuildPlan, RememberedImagesOutsideTheProjectOrWithOddNamesAreRediscovered) {
  files({"outside/Dockerfile", "proj/api/Dockerfile", "proj/web/Dockerfile"});
  std::filesystem::create_directory_symlink(dir / "outside", dir / "proj" / "linked");
  const std::vector<std::vector<state::ImageEntry>> saved = {
      {{"api", "api", "api/Dockerfile"}, {"out", "linked", "linked/Dockerfile"}},
      {{"api", "api", "api/Dockerfile"}, {"out", "../outside", "../outside/Dockerfile"}},
      {{"api", "api", "api/Dockerfile"}, {"out", (dir / "outside").string(), (dir / "outside/Dockerfile").string()}},
      {{"api", "api", "api/Dockerfile"}, {"web;touch x", "web", "web/Dockerfile"}},
      {{"api", "api", "api/Dockerfile"}, {"Web", "web", "web/Dockerfile"}},
      {{"api", "api", "api/Dockerfile"}, {"", "web", "web/Dockerfile"}},
  };
  for (const auto& entries : saved) {
    SCOPED_TRACE(entries[1].Name + " " + entries[1].Dir);
    state::State rec;
    rec.MultiImages = entries;
    Context ctx = context();
    ctx.cwd = dir / "proj";
    auto got = commands::resolveBuildPlan(ctx, rec, opts());
    ASSERT_TRUE(got.plan);
    EXPECT_EQ(got.plan->Images, deploy::imagesFromDockerfiles({"api/Dockerfile", "web/Dockerfile"}));
    EXPECT_TRUE(got.changed);
    EXPECT_EQ(out.str(), "    ! Saved multi-image entries no longer all resolve, re-discovering...\n");
  }
}

// A remembered Dockerfile path that leads out of the project, however it
// gets there, never reaches the engine: the target and the place are named.
TEST_F(BuildPlan, RememberedDockerfileOutsideTheProjectIsRefused) {
  files({"outside/Dockerfile", "proj/Dockerfile"});
  std::filesystem::create_directory_symlink(dir / "outside", dir / "proj" / "linked");
  const std::string outsideFile = (dir / "outside" / "Dockerfile").string();
  for (const std::string& saved :
       {std::string("../outside/Dockerfile"), outsideFile, std::string("linked/Dockerfile")}) {
    SCOPED_TRACE(saved);
    state::State rec(dir / "proj" / ".talvostate", "staging");
    rec.DockerfilePath = saved;
    Context ctx = context();
    ctx.cwd = dir / "proj";
    EXPECT_EQ(dz::testing::errorOf([&] { commands::resolveBuildPlan(ctx, rec, opts()); }),
              "dockerfile_path \"" + saved + "\" of target \"staging\" in .talvostate leads outside the project, to " +
                  outsideFile + "; correct or remove it");
  }
}

TEST_F(BuildPlan, ControlCharactersInPathsAreShownEscaped) {
  files({"bad\x1b[2Jdir/Dockerfile"});
  state::State rec;
  auto got = commands::resolveBuildPlan(context(), rec, opts([](auto& o) { o.NoInput = true; }));
  ASSERT_TRUE(got.plan);
  EXPECT_EQ(got.plan->Images[0].Dockerfile, "bad\x1b[2Jdir/Dockerfile");
  EXPECT_EQ(out.str(), "    [ok] Using Dockerfile found at bad\\x1b[2Jdir/Dockerfile\n");
}

// ---- fingerprint and confirmation ----

buildPlan multiPlan(const std::vector<std::string>& paths) {
  return {buildModeMulti, deploy::imagesFromDockerfiles(paths)};
}

TEST(Fingerprint, ChangesOnlyWhenNamesOrDockerfilesChange) {
  const std::string base = deploy::planFingerprint(multiPlan({"api/Dockerfile", "web/Dockerfile"}));
  ASSERT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Order, tags, contexts and backslashes do not matter.
  EXPECT_EQ(deploy::planFingerprint(multiPlan({"web/Dockerfile", "api/Dockerfile"})), base);
  buildPlan retagged = multiPlan({"api/Dockerfile", "web/Dockerfile"});
  retagged.Images[0].Tag = "other:1";
  retagged.Images[0].Context = "elsewhere";
  retagged.Images[1].Dockerfile = "web\\Dockerfile";
  EXPECT_EQ(deploy::planFingerprint(retagged), base);
  // A renamed directory or another Dockerfile does.
  EXPECT_NE(deploy::planFingerprint(multiPlan({"api/Dockerfile", "www/Dockerfile"})), base);
  buildPlan otherFile = multiPlan({"api/Dockerfile", "web/Dockerfile"});
  otherFile.Images[1].Dockerfile = "web/Dockerfile.prod";
  EXPECT_NE(deploy::planFingerprint(otherFile), base);
  // The separators keep name and path apart: "a" + "b/c" is not "ab" + "/c".
  buildPlan split1{buildModeMulti, {{"t", "a", ".", "b/c", "."}}};
  buildPlan split2{buildModeMulti, {{"t", "ab", ".", "/c", "."}}};
  EXPECT_NE(deploy::planFingerprint(split1), deploy::planFingerprint(split2));
  // The known digest of one image "api" with "api/Dockerfile".
  EXPECT_EQ(deploy::planFingerprint(multiPlan({"api/Dockerfile"})),
            "4e3b245fff7c331d27d8d7dbd123174e07ac0c0e55dba428de347cdf37cad3a8");
  EXPECT_EQ(deploy::planFingerprint({buildModeSingle, {{"app:latest", "", ".", "", "."}}}), "");
  EXPECT_EQ(deploy::planFingerprint({buildModeMulti, {}}), "");
}

const char* kTable =
    "\nMulti-image mode Multi-image (monorepo) project detected. Will build:\n\n"
    "  app-api:latest       ->  api\n"
    "  app-frontend:latest  ->  frontend\n\n";

TEST_F(BuildPlan, ConfirmationWithoutInputShowsThePlanAndRemembersIt) {
  buildPlan plan = multiPlan({"api/Dockerfile", "frontend/Dockerfile"});
  state::State rec;
  EXPECT_TRUE(commands::confirmBuildPlan(context(), plan, &rec, true));
  EXPECT_EQ(err.str(), std::string(kTable) + "  [ok] Continuing without confirmation (--no-input)\n\n");
  EXPECT_EQ(rec.MultiPlanConfirmed, deploy::planFingerprint(plan));
  EXPECT_EQ(out.str(), "");

  // The same plan in another order is not asked again.
  buildPlan reordered = multiPlan({"frontend/Dockerfile", "api/Dockerfile"});
  EXPECT_FALSE(commands::confirmBuildPlan(context(), reordered, &rec, false));
  EXPECT_EQ(err.str(), "    [ok] Reusing previously-confirmed multi-image plan (2 images)\n");
}

TEST_F(BuildPlan, ConfirmationQuestion) {
  buildPlan plan = multiPlan({"api/Dockerfile", "frontend/Dockerfile"});
  const std::string asked = std::string(kTable) + "Continue with this plan? [Y/n] ";
  for (const std::string answer : {"\n", "y\n", "yes\n", "no\n", "N \n"}) {
    SCOPED_TRACE(answer);
    state::State rec;
    EXPECT_TRUE(commands::confirmBuildPlan(context(answer), plan, &rec, false));
    EXPECT_EQ(err.str(), asked);
  }
  for (const std::string answer : {"n\n", "N\r\n"}) {
    state::State rec;
    try {
      commands::confirmBuildPlan(context(answer), plan, &rec, false);
      FAIL() << "confirmed";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "aborted by user");
    }
    EXPECT_EQ(rec.MultiPlanConfirmed, "");
  }
  EXPECT_THROW(commands::confirmBuildPlan(context(""), plan, nullptr, false), EOFError);
  // Without a record the plan is confirmed but nothing is remembered.
  EXPECT_FALSE(commands::confirmBuildPlan(context("\n"), plan, nullptr, false));
  // A single-image plan needs no confirmation.
  state::State rec;
  EXPECT_FALSE(
      commands::confirmBuildPlan(context(), {buildModeSingle, {{"app:latest", "", ".", "", "."}}}, &rec, false));
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace dz::testing
