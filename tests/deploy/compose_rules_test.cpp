// The line rules of the compose file: services, properties, ports and
// the image patch, checked byte for byte.
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "deploy/compose.hpp"

namespace dz::testing {
namespace {

using deploy::patchServiceImage;

struct patchCase {
  std::string name;
  std::string in;
  std::string service;
  std::string want;
};

TEST(ComposePatch, ReplacesOrInsertsTheImageLineAndKeepsEverythingElse) {
  const std::vector<patchCase> cases = {
      {"build block replaced, other lines kept",
       "services:\n  web:\n    build:\n      context: ./web\n      args:\n        X: 1\n    restart: always\n", "web",
       "services:\n  web:\n    image: app-web:latest\n    restart: always\n"},
      {"image replaced and build dropped",
       "services:\n  web:\n    image: nginx\n    build: .\n    ports:\n      - \"80:80\"\n", "web",
       "services:\n  web:\n    image: app-web:latest\n    ports:\n      - \"80:80\"\n"},
      {"build before image: image replaced, build with its block dropped",
       "services:\n  web:\n    build:\n      context: .\n    image: nginx\n", "web",
       "services:\n  web:\n    image: app-web:latest\n"},
      {"no properties: inserted two blanks deeper", "services:\n  api:\n    image: x\n  web:\n", "web",
       "services:\n  api:\n    image: x\n  web:\n    image: app-web:latest\n"},
      {"no image, no build: inserted after the header at the property level",
       "services:\n  web:\n      restart: always\n", "web",
       "services:\n  web:\n      image: app-web:latest\n      restart: always\n"},
      {"tabs: the new line uses blanks", "services:\n\tweb:\n\t\tbuild: .\n\t\trestart: always\n", "web",
       "services:\n\tweb:\n  image: app-web:latest\n\t\trestart: always\n"},
      {"comments and blanks inside the block dropped, after it kept",
       "services:\n  web:\n    build:\n      context: .\n\n      # the file\n      dockerfile: D\n\n    # keep\n"
       "    restart: always\n",
       "web", "services:\n  web:\n    image: app-web:latest\n\n    # keep\n    restart: always\n"},
      {"block build with nothing nested", "services:\n  web:\n    build:\n    restart: always\n", "web",
       "services:\n  web:\n    image: app-web:latest\n    restart: always\n"},
      {"other services untouched", "services:\n  api:\n    build: ./api\n  web:\n    build: ./web\n", "web",
       "services:\n  api:\n    build: ./api\n  web:\n    image: app-web:latest\n"},
      {"the last image line wins", "services:\n  web:\n    image: a\n    image: b\n", "web",
       "services:\n  web:\n    image: a\n    image: app-web:latest\n"},
      {"image key with a blank before the colon is not an image line", "services:\n  web:\n    image : a\n", "web",
       "services:\n  web:\n    image: app-web:latest\n    image : a\n"},
      {"CRLF lines stay CRLF", "services:\r\n  web:\r\n    build:\r\n      context: .\r\n\r\n    restart: always\r\n",
       "web", "services:\r\n  web:\r\n    image: app-web:latest\r\n\r\n    restart: always\r\n"},
      {"CRLF insertion", "services:\r\n  web:\r\n", "web", "services:\r\n  web:\r\n    image: app-web:latest\r\n"},
      {"no final newline", "services:\n  web:\n    image: nginx", "web",
       "services:\n  web:\n    image: app-web:latest"},
      {"a second services section is searched too",
       "services:\n  api:\n    image: x\nvolumes:\n  data:\nservices:\n  web:\n    build: .\n", "web",
       "services:\n  api:\n    image: x\nvolumes:\n  data:\nservices:\n  web:\n    image: app-web:latest\n"},
      {"a volume named like the service is not it",
       "services:\n  web:\n    build: .\nvolumes:\n  web:\n    driver: local\n", "web",
       "services:\n  web:\n    image: app-web:latest\nvolumes:\n  web:\n    driver: local\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(patchServiceImage(c.in, c.service, "app-web:latest"), c.want);
  }
}

TEST(ComposePatch, ServicesTheRulesDoNotSeeAreNotFound) {
  const std::string inputs[] = {
      "services:\n  \"web\":\n    image: x\n",         // quoted name
      "services: {web: {image: x}}\n",                 // flow style
      "version: '3'\nx-web:\n  web:\n    image: x\n",  // no services section
      "services:\n  web :\n    image: x\n",            // the name is taken untrimmed
      "",
  };
  for (const auto& in : inputs) {
    try {
      patchServiceImage(in, "web", "app:latest");
      ADD_FAILURE() << "patched: " << in;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "service \"web\" not found in docker-compose.talvo.yml");
    }
  }
}

TEST(ComposeRead, ServiceNames) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"services:\n  api:\n    image: x\n  # off:\n\n  web:\n    build: .\nvolumes:\n  data:\n", {"api", "web"}},
      {"version: '3'\nservices:\n\tapi:\n\t\timage: x\n\tweb: {image: y}\n", {"api", "web"}},
      {"services:\r\n  api:\r\n\r\n  web:\r\n", {"api", "web"}},
      {"services:\n  \"web\":\n  :odd\n  ok:\n", {"\"web\"", "ok"}},
      // Only the first section counts.
      {"services:\n  a:\nvolumes:\n  v:\nservices:\n  b:\n", {"a"}},
      {"services: {web: {}}\n", {}},
      {"name: x\n", {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(deploy::parseComposeServices(in), want) << in;
}

TEST(ComposeRead, ServiceProperties) {
  const std::string content =
      "services:\n  api:\n    build:\n      image: nested\n  web:\n    image: nginx\n  worker:\n    command: run\n"
      "volumes:\n  api:\n    image: fake\n";
  EXPECT_TRUE(deploy::serviceHasBuildDirective(content, "api"));
  EXPECT_FALSE(deploy::serviceHasImageDirective(content, "api"));  // nested and the volume's do not count
  EXPECT_TRUE(deploy::serviceHasImageDirective(content, "web"));
  EXPECT_FALSE(deploy::serviceHasBuildDirective(content, "web"));
  EXPECT_TRUE(deploy::serviceHasImage(content, "api"));
  EXPECT_TRUE(deploy::serviceHasImage(content, "web"));
  EXPECT_FALSE(deploy::serviceHasImage(content, "worker"));
  EXPECT_FALSE(deploy::serviceHasImage(content, "missing"));
  std::string seen;
  deploy::scanServiceProperty(content, "worker", [&](std::string_view k, std::string_view v) {
    seen = std::string(k) + "=" + std::string(v);
    return false;
  });
  EXPECT_EQ(seen, "command=run");
}

TEST(ComposeRead, PortMappings) {
  const std::pair<std::string, bool> items[] = {
      {"80:8080", true},   {"80:8080/tcp", true}, {"127.0.0.1:80:80", true},
      {" 80 :8080", true}, {"8080:80", false},    {"80", false},
      {"", false},         {"::1:80:80", false},  {"0.0.0.0:8080:80", false},
  };
  for (const auto& [item, want] : items) EXPECT_EQ(deploy::portMappingHasHost80(item), want) << item;
}

TEST(ComposeRead, ServicePublishingPort80) {
  const std::pair<std::string, std::string> cases[] = {
      {"services:\n  api:\n    ports:\n      - \"8080:80\"\n  web:\n    ports:\n      - '80:8080'\n", "web"},
      {"services:\n  web:\n    ports:\n    - 80:8080\n", "web"},
      {"services:\n  web:\n    ports: [\"80:8080\"]\n    restart: always\n", ""},
      {"services:\n  web:\n    ports:\n      # public\n      - \"127.0.0.1:80:80\"\n", "web"},
      {"services:\n  web:\n    ports:\n      - \"8080:8080\"\n    expose:\n      - \"80:80\"\n", ""},
      {"services:\r\n  web :\r\n    ports:\r\n      - \"80:8080\"\r\n", "web"},
      {"services:\n  api:\n    ports:\n      - 9000:9000\n  web:\n    image: x\nx-other:\n  ports:\n    - 80:80\n", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(deploy::serviceWithPort80(in), want) << in;
}

TEST(ComposeRead, MissingTagsIncludeCommentsInTheSearch) {
  std::vector<deploy::plannedImage> images = {{"app-api:latest", "api", "api", "api/Dockerfile", "api"},
                                              {"app-web:latest", "web", "web", "web/Dockerfile", "web"}};
  auto missing = deploy::missingTagsInCompose("services:\n  # app-api:latest lives elsewhere\n", images);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].Tag, "app-web:latest");
  EXPECT_TRUE(deploy::missingTagsInCompose("app-web:latest app-api:latest", images).empty());
}

TEST(ComposeStub, OneServicePerImageAndPort80OnTheFrontend) {
  std::vector<deploy::plannedImage> images = {{"app-api:latest", "api", "api", "api/Dockerfile", "api"},
                                              {"app-web:latest", "web", "web", "web/Dockerfile", "web"}};
  EXPECT_EQ(deploy::composeStubForPlan(images, "web"),
            "services:\n"
            "  api:\n    image: app-api:latest\n    restart: unless-stopped\n"
            "  web:\n    image: app-web:latest\n    restart: unless-stopped\n    ports:\n      - \"80:8080\"\n");
  EXPECT_EQ(deploy::serviceWithPort80(deploy::composeStubForPlan(images, "api")), "api");
  EXPECT_EQ(deploy::parseComposeServices(deploy::composeStubForPlan(images, "web")),
            (std::vector<std::string>{"api", "web"}));
}

// The lines a pipeline moves to registry images: "image: <value>" alone on
// a line, anywhere in the file, CRLF ends kept when rewritten.
TEST(ComposeImageLines, FoundPlaceholdersAndRewrittenInTheirOwnLineEnds) {
  const std::string content =
      "services:\r\n  web:\r\n    image:   app:v1.2  \r\n  # image: app\r\n  db:\r\n    image: \"postgres:16\"\r\n"
      "    labels: {image: app}\r\nimage:app\n";
  auto lines = deploy::imageLines(content);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (deploy::imageLine{2, "    image:   ", "app:v1.2"}));
  EXPECT_EQ(lines[1], (deploy::imageLine{5, "    image: ", "\"postgres:16\""}));
  EXPECT_EQ(lines[2], (deploy::imageLine{7, "image:", "app"}));
  EXPECT_EQ(deploy::unquotedImage(lines[1].value), "postgres:16");

  for (const char* yes : {"app", "app:latest", "app:v1.2", "app:"}) EXPECT_TRUE(deploy::isPlaceholderImage(yes)) << yes;
  for (const char* no : {"apps", "app-web:latest", "\"app\"", "registry/app:1", "app:a/b"})
    EXPECT_FALSE(deploy::isPlaceholderImage(no)) << no;

  lines[0].value = "ghcr.io/acme/shop:latest";
  lines[2].value = "ghcr.io/acme/shop:latest";
  EXPECT_EQ(deploy::replaceImageLines(content, {lines[0], lines[2]}),
            "services:\r\n  web:\r\n    image:   ghcr.io/acme/shop:latest\r\n  # image: app\r\n  db:\r\n"
            "    image: \"postgres:16\"\r\n    labels: {image: app}\r\nimage:ghcr.io/acme/shop:latest\n");
}

}  // namespace
}  // namespace dz::testing
