// Release records as the stack machine stores them, and which release a
// rollback brings back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "deploy/release.hpp"

namespace dz::deploy {
namespace {

// The other fields keep their defaults, which is enough where a test looks at the id alone.
Release withID(int64_t id) {
  Release r;
  r.id = id;
  return r;
}

using ::testing::HasSubstr;

TEST(ReleaseRecord, RoundTripsAndRefusesWhatIsNoRecord) {
  Release r{3, "2026-01-02T03:04:05Z", {{"app:latest", "sha256:aa"}, {"web:1", "sha256:bb"}}, "services: {}\n",
            "laptop", "abc1234-dirty", 2};
  // Going through written text and back checks the JSON form too, so a value that its text cannot
  // carry would show up here.
  Release back = releaseFromJSON(json::parse(json::write(releaseToJSON(r))));
  EXPECT_EQ(back.id, 3);
  EXPECT_EQ(back.images, r.images);
  EXPECT_EQ(back.compose, r.compose);
  EXPECT_EQ(back.commit, r.commit);
  EXPECT_EQ(back.rollbackOf, 2);
  // withID leaves rollbackOf at its default, and the key is then left out instead of being written
  // with that default.
  EXPECT_FALSE(releaseToJSON(withID(1)).asObject().contains("rollback_of"));

  // The parse and the conversion both sit inside EXPECT_THROW, so either may raise the Error. An
  // id has to be a positive whole number that fits, and images an object whose values are strings.
  for (const char* bad : {R"([])", R"({})", R"({"id":0})", R"({"id":"1"})", R"({"id":1.5})",
                          R"({"id":1,"images":[]})", R"({"id":1,"images":{"a":1}})", R"({"id":1,"time":2})",
                          R"({"id":99999999999999999999})"}) {
    EXPECT_THROW(releaseFromJSON(json::parse(bad)), Error) << bad;
  }
}

TEST(ReleaseRecord, RollbackChoice) {
  // The ids skip 3, so the choice cannot be made by subtracting one: with 0 as the target, the
  // list 1, 2, 4 gives 2, the entry before the last.
  std::vector<Release> none, one{withID(1)}, three{withID(1), withID(2), withID(4)};
  EXPECT_EQ(rollbackChoice(three, 0).id, 2);
  EXPECT_EQ(rollbackChoice(three, 1).id, 1);
  // The closing "no error" makes a call that wrongly succeeds fail the comparison with a readable
  // text.
  auto message = [](const std::vector<Release>& rs, int64_t to) {
    try {
      rollbackChoice(rs, to);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(three, 3), "no release 3 on the stack machine (there are: 1, 2, 4)");
  EXPECT_EQ(message(one, 0), "no release before the current one (releases on the stack machine: 1)");
  EXPECT_EQ(message(none, 7), "no release 7 on the stack machine (there are: none)");
}

}  // namespace
}  // namespace dz::deploy
