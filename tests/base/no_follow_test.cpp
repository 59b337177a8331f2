// Reading a tree without following links: the walk's order and pruning,
// opening files below a held directory, and the stream over the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/no_follow.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;

class NoFollow : public ::testing::Test {
 protected:
  TempDir dir, outside;
  int fd = -1;
  void SetUp() override {
    outside.write("secret/s.txt", "secret");
    fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { ::close(fd); }
  static std::string shown(const std::string& rel) { return "site/" + rel; }
};

TEST_F(NoFollow, WalksInByteOrderPrunesAndNeverEntersLinks) {
  for (const char* f : {"b.txt", "a/z.txt", "a/b/c.txt", "B.txt", "skip/x.txt", "a.txt"}) dir.write(f, f);
  fs::create_directory_symlink(outside / "secret", dir / "linked");
  std::vector<std::string> seen;
  walkNoFollow(fd, shown, [&](const WalkEntry& e) {
    seen.push_back(e.rel + (S_ISDIR(e.st.st_mode) ? "/" : S_ISLNK(e.st.st_mode) ? "@" : ""));
    return e.rel != "skip";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"B.txt", "a/", "a/b/", "a/b/c.txt", "a/z.txt", "a.txt", "b.txt", "linked@",
                                            "skip/"}));
}

TEST_F(NoFollow, VisitorFailureEndsTheWalkAndUnreadableDirectoryIsNamed) {
  dir.write("a/b.txt", "b");
  EXPECT_THROW(walkNoFollow(fd, shown, [](const WalkEntry& e) -> bool { throw Error("stop at " + e.rel); }), Error);
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  fs::permissions(dir / "a", fs::perms::none);
  try {
    walkNoFollow(fd, shown, [](const WalkEntry&) { return true; });
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "open site/a: Permission denied");
  }
  fs::permissions(dir / "a", fs::perms::owner_all);
}

TEST_F(NoFollow, OpensOnlyRegularFilesReachedWithoutLinks) {
  dir.write("d/f.txt", std::string(100000, 'x') + "end");
  auto in = openRegularBelow(fd, "d/f.txt", "site/d/f.txt");
  std::string all((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.size(), 100003u);
  EXPECT_EQ(all.substr(all.size() - 3), "end");
  // Large reads go straight through; the end is seen once.
  auto again = openRegularBelow(fd, "d/f.txt", "site/d/f.txt");
  std::string buf(200000, '\0');
  again->read(buf.data(), static_cast<std::streamsize>(buf.size()));
  EXPECT_EQ(again->gcount(), 100003);

  fs::create_directory_symlink(outside / "secret", dir / "ld");
  fs::create_symlink(outside / "secret/s.txt", dir / "lf");
  ::mkfifo((dir / "pipe").c_str(), 0600);
  struct Case {
    const char* rel;
    const char* error;
  };
  for (const Case& c :
       {Case{"ld/s.txt", "open site/x: Not a directory"}, Case{"lf", "open site/x: Too many levels of symbolic links"},
        Case{"pipe", "open site/x: not a regular file"}, Case{"d", "open site/x: not a regular file"},
        Case{"gone.txt", "open site/x: No such file or directory"}}) {
    try {
      openRegularBelow(fd, c.rel, "site/x");
      ADD_FAILURE() << c.rel << " opened";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.rel;
    }
  }
}

TEST(FdStream, ReadErrorLeavesTheStreamBad) {
  // A directory descriptor opens but cannot be read.
  TempDir d;
  FdStream in(::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  char buf[16];
  in.read(buf, sizeof buf);
  EXPECT_TRUE(in.bad());
  EXPECT_EQ(in.gcount(), 0);
}

}  // namespace
}  // namespace dz::testing
