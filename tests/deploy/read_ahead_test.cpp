// Reading a stream ahead into a bounded file: whatever was read ahead, the
// consumer gets the whole stream in order, and the file never holds more
// than its limit.
#include "deploy/read_ahead.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace dz::deploy {
namespace {

using namespace std::chrono_literals;

std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 4096) % 251);
  return s;
}

TEST(ReadAhead, TheConsumerGetsTheWholeStreamInOrder) {
  struct Case {
    const char* name;
    size_t size;
    uint64_t limit;
    bool dirExists;
  } cases[] = {
      {"all of it read ahead", 300 * 1024, 64 << 20, true},
      {"the file fills up", 1 << 20, 128 * 1024, true},
      {"no file can be made", 200 * 1024, 64 << 20, false},
      {"nothing read ahead", 200 * 1024, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string data = pattern(c.size);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::thread writer([&] {
      for (size_t at = 0; at < data.size();) {
        const ssize_t n = ::write(p[1], data.data() + at, std::min<size_t>(data.size() - at, 65536));
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(p[1]);
    });
    const int fd = p[0];
    auto rest = [fd](char* buf, size_t size) {
      const ssize_t n = ::read(fd, buf, size);
      if (n < 0) throw std::runtime_error("read");
      return static_cast<size_t>(n);
    };
    std::string got;
    {
      ReadAhead ahead(fd, rest, c.dirExists ? dir.path() : dir.path() / "missing", c.limit);
      // Until it has read what it may: all of it, or as much as the limit.
      const uint64_t expected = (!c.dirExists || c.limit == 0) ? 0 : std::min<uint64_t>(c.size, c.limit);
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (ahead.readAhead() < expected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      ahead.stop();
      EXPECT_EQ(ahead.readAhead(), expected);
      char buf[10000];
      for (size_t n; (n = ahead.read(buf, sizeof buf)) > 0;) got.append(buf, n);
    }
    writer.join();
    ::close(fd);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
  }
}

}  // namespace
}  // namespace dz::deploy
