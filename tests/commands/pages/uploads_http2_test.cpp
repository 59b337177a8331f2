// Page uploads to a platform that speaks HTTP/2: every upload in flight is
// a stream of one connection.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/pages/page_uploads.hpp"
#include "support/fake_h2_server.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {
namespace {

// Twenty files against a limit of sixteen streams: the first sixteen fill the limit, and the last
// four can only start as earlier ones finish. The test then checks callback order, connection
// count, peak stream count and every body received.
TEST(PageUploadsOverHTTP2, UploadsInFlightShareOneConnectionAndKeepWalkOrder) {
  constexpr size_t kFiles = 20;
  constexpr int kParallel = 16;
  TempDir site;
  // Zero-padded names make name order equal number order (f02 before f10), so index i stands for
  // the same file in the walk, in the callbacks and in the bodies.
  for (size_t i = 0; i < kFiles; ++i) site.write(fmt::format("f{:02}.txt", i), "content " + std::to_string(i));
  Context ctx;
  const auto local = commands::pages::collectPageUploadFiles(ctx, site.path().string(), "", false);
  ASSERT_EQ(local.files.size(), kFiles);
  // No answer before sixteen uploads are in: only streams side by side
  // get that far.
  FakeH2Server fake(
      [](const H2Request& r) {
        return H2Answer{.body = fmt::format(R"({{"path": "x", "size": {}, "modified_at": "2024-01-01T00:00:00Z"}})",
                                            r.body.size())};
      },
      {.holdUntil = kParallel});
  const api::Client client(fake.baseURL(), "tok", {.caCertificates = fake.certificate()});
  CancelToken cancel;
  std::vector<size_t> order;
  commands::pages::uploadPageFiles(ctx, client.cancellableBy(cancel, 1 << 16).multiplexed(kParallel), 7, 70,
                                   *local.root, local.files, kParallel, cancel, [&](size_t i) { order.push_back(i); });

  std::vector<size_t> walk(kFiles);
  for (size_t i = 0; i < kFiles; ++i) walk[i] = i;
  // Streams of one connection may finish in any order, yet the callback must report 0 to 19 in
  // turn.
  EXPECT_EQ(order, walk);
  EXPECT_EQ(fake.connections(), 1u);
  EXPECT_EQ(fake.peakOpenStreams(), static_cast<size_t>(kParallel));
  std::map<std::string, std::string> bodies;
  for (const auto& r : fake.requests()) {
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.header("x-api-key").value_or(""), "tok");
    bodies[r.path] = r.body;
  }
  // The map is keyed by path, so a file sent twice in place of another would leave fewer than
  // twenty entries.
  ASSERT_EQ(bodies.size(), kFiles);
  for (size_t i = 0; i < kFiles; ++i)
    EXPECT_EQ(bodies[fmt::format("/api-n/7/pages/70/files/f{:02}.txt", i)], "content " + std::to_string(i));
}

}  // namespace
}  // namespace dz::testing
