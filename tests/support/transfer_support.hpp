#pragma once
// Shared set-up of the transfer tests: a context on string streams and a
// fake clock, a private configuration file, a local engine stand-in and a
// remote `docker` stand-in on the test SSH server.
#include <sstream>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/process.hpp"
#include "config/config.hpp"
#include "support/fake_clock.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {

// Children of this process that have ended and were never reaped.
int zombieChildren();

// The remote `docker`: `load` stores its input and prints the line in
// <dir>/loadline; `tag` appends its two names to <dir>/tags. A word in
// <dir>/mode changes `load`: "early" (reads a little, complains, exits 1),
// "drop" (reads a little, then cuts the connection), "noline" (prints no
// Loaded line), "tagfail" (tag prints "tag exploded" and exits 1).
void installRemoteDocker(const SshdFixture& server, const std::filesystem::path& dir);

// The local engine: records its arguments; `save <ref>` writes
// FAKE_SAVE_BYTES bytes of a pattern (and exits with FAKE_SAVE_STATUS);
// `build` names its directory on stdout, complains on stderr and exits
// with FAKE_BUILD_STATUS.
struct LocalEngine {
  TempDir dir;
  LocalEngine();
  std::filesystem::path bin() const { return dir / "bin"; }
  std::string calls() const;
};

// podman with a private store (vfs, chroot isolation) as the local engine
// of tests that build real images.
struct LocalPodman {
  TempDir store;
  // --root, --runroot and --storage-driver of the private store.
  std::vector<std::string> storeArgs() const;
  // podman with the store and `args`, run to completion.
  ProcessResult run(const std::vector<std::string>& args) const;
  // Why podman cannot run here; empty when it can.
  std::string unavailable() const;
  // Selects podman with this store as the engine of Build and Save.
  void select() const;
  // The environment podman runs in: the standard PATH, chroot builds.
  static Environment env();
};

struct TransferContext {
  TempDir home;
  std::ostringstream out, err;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  Context ctx;
  config::Config cfg;
  TransferContext(const SshdFixture& server, const LocalEngine& engine, uint64_t saveBytes);
};

}  // namespace dz::testing
