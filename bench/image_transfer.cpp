// Image transfer against the usual pipeline: a FROM scratch image with one
// random layer (about 500 MB by default), built with podman in a private
// store, is sent by exportImage and by `podman save | ssh host 'docker
// load'` with the OpenSSH client, both into the same test server where
// `docker` is podman with a store of its own (emptied before every run).
// Both then tag the image on the remote side. Each figure covers the whole
// operation and is the best of a few runs;
// the peak memory is this process's, which only exportImage adds to.
//
//   bench_image_transfer [megabytes] [rounds]     (default 500, 2)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "bench_support.hpp"
#include "deploy/image_transfer.hpp"
#include "dockerx/engine.hpp"
#include "sshx/quote.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bench;

void must(const std::vector<std::string>& argv, const dz::Environment& env) {
  dz::ProcessSpec spec;
  spec.argv = argv;
  spec.env = env;
  spec.captureStdout = true;
  spec.captureStderr = true;
  dz::ProcessResult r = dz::runProcess(spec);
  if (r.exitCode != 0) throw std::runtime_error(dz::join(argv, " ") + ": " + r.err);
}

double runOpenSSH(const dz::testing::SshdFixture& server, const fs::path& local) {
  // The same work as exportImage: the load, then the tag on the side.
  std::vector<std::string> load = server.sshArgs(), tag = server.sshArgs();
  load.push_back("docker load");
  tag.push_back("docker tag localhost/big:latest big:latest");
  const std::string pipeline = dz::sshx::shellJoin(podman(local, {"save", "big:latest"})) + " | " +
                               dz::sshx::shellJoin(load) + " >/dev/null && " + dz::sshx::shellJoin(tag);
  return bench::runShell(pipeline);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const long megabytes = argc > 1 ? std::stol(argv[1]) : 500;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 2;
  try {
    dz::testing::TempDir local, remote, work;
    dz::Environment env = dz::Environment::fromProcess();
    env.set("BUILDAH_ISOLATION", "chroot");

    {
      std::ofstream(work / "Dockerfile") << "FROM scratch\nCOPY blob /blob\n";
      dz::ProcessSpec blob;
      blob.argv = {"sh", "-c", "head -c " + std::to_string(megabytes * 1000 * 1000) + " /dev/urandom > blob"};
      blob.env = env;
      blob.cwd = work.path();
      if (dz::runProcess(blob).exitCode != 0) throw std::runtime_error("cannot write the layer");
    }
    dz::ProcessSpec build;
    build.argv = podman(local.path(), {"build", "-q", "-t", "big:latest", "."});
    build.env = env;
    build.cwd = work.path();
    build.captureStdout = true;
    build.captureStderr = true;
    if (dz::ProcessResult r = dz::runProcess(build); r.exitCode != 0) throw std::runtime_error("build: " + r.err);

    dz::testing::SshdFixture server;
    std::string wrapper = "#!/bin/sh\nexec " + dz::sshx::shellJoin(podman(remote.path(), {})) + " \"$@\"\n";
    server.addScript("docker", wrapper);

    std::ostringstream out, err;
    dz::Context ctx;
    ctx.out = &out;
    ctx.err = &err;
    ctx.env = env;
    ctx.env.set("TALVO_CONFIG", (work / "talvo.json").string());
    dz::deploy::SshTarget target;
    target.host = server.host();
    target.port = server.port();
    target.user = server.user();
    target.privateKey = server.clientKey().PrivateKeyOpenSSH;
    dz::dockerx::setEngineArguments(storeArgs(local.path()));
    dz::dockerx::selectEngine("podman");

    auto emptyRemote = [&] { must(podman(remote.path(), {"rmi", "-a", "-f"}), env); };
    double ours = 1e300, theirs = 1e300;
    for (int i = 0; i < rounds; ++i) {
      emptyRemote();
      auto start = Clock::now();
      dz::deploy::exportImage(ctx, target, "big:latest");
      ours = std::min(ours, seconds(start));
      emptyRemote();
      theirs = std::min(theirs, runOpenSSH(server, local.path()));
    }
    const double mb = static_cast<double>(megabytes);
    std::printf("image_transfer: %ld MB layer, save | load through podman, best of %d\n", megabytes, rounds);
    std::printf("  exportImage                %8.2f s  (%.1f MB/s)\n", ours, mb / ours);
    std::printf("  podman save | ssh load     %8.2f s  (%.1f MB/s)\n", theirs, mb / theirs);
    std::printf("  throughput ratio           %8.2f    (goal >= 0.90)\n", theirs / ours);
    std::printf("  peak RSS of this process   %8ld KiB\n", peakRssKb());
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "image_transfer: %s\n", e.what());
    return 1;
  }
  return 0;
}
