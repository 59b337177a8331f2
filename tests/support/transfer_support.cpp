/*
 * Sets up the two ends of an image transfer for tests, with shell scripts in place of `docker`
 * locally and on the SSH server. TransferContext puts the local script first on PATH and hands it
 * its directory and byte count through environment variables; the remote script takes its orders
 * from files in its directory. LocalPodman runs a real podman on a private store instead. The
 * engine choice belongs to the process, not to a context, so the order of set-up matters.
 */
#include "support/transfer_support.hpp"

#include <dirent.h>
#include <unistd.h>

#include <fstream>

#include "dockerx/engine.hpp"

namespace fs = std::filesystem;

namespace dz::testing {

// Reads the stat file of each process in /proc and counts those in state Z whose parent is this
// process. Returns -1, not 0, when /proc cannot be opened.
int zombieChildren() {
  int count = 0;
  DIR* d = ::opendir("/proc");
  if (!d) return -1;
  const std::string self = std::to_string(::getpid());
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    // A process may vanish between the listing and this read, so a missing file is skipped.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold blanks, so start after ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For "77 (a b) Z 50 1" the rest is " Z 50 1", which gives state "Z" and ppid "50".
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state == "Z") ++count;
  }
  ::closedir(d);
  return count;
}

void installRemoteDocker(const SshdFixture& server, const fs::path& dir) {
  fs::create_directories(dir);
  const std::string d = dir.string();
  // The mode file is read at each call, so a test can change it between commands. "drop" climbs
  // from the shell through its parents to the nearest process named sshd and kills that; the sleep
  // keeps the script from ending normally first. The path goes between single quotes, so it must
  // hold none.
  server.addScript("docker", R"SH(#!/bin/sh
dir=')SH" + d + R"SH('
mode=$(cat "$dir/mode" 2>/dev/null)
case "$1" in
load)
  case "$mode" in
  early) head -c 1000 >/dev/null; echo "load failed: disk full" >&2; exit 1 ;;
  drop)
    head -c 200000 >/dev/null
    p=$$
    while [ "$p" -gt 1 ]; do
      if [ "$(cat /proc/$p/comm)" = sshd ]; then kill -9 "$p"; break; fi
      p=$(sed 's/.*) //' /proc/$p/stat | cut -d' ' -f2)
    done
    sleep 30 ;;
  noline) cat >/dev/null; echo "Getting image source signatures" ;;
  *) cat >"$dir/loaded"; cat "$dir/loadline" ;;
  esac ;;
tag)
  printf '%s\n' "$2" "$3" >>"$dir/tags"
  if [ "$mode" = tagfail ]; then echo "tag exploded"; exit 1; fi ;;
*) echo "unexpected: $*" >&2; exit 2 ;;
esac
)SH");
}

LocalEngine::LocalEngine() {
  // Calls are logged before the global options are shifted away, so calls() shows them too. An
  // unlisted subcommand exits 9. `save` cuts an endless 17-byte line: 20 bytes are one whole line
  // and "012".
  dir.write("bin/docker", R"SH(#!/bin/sh
PATH=/usr/bin:/bin
echo "$@" >>"$FAKE_ENGINE_DIR/calls"
# Global options come in pairs before the subcommand.
while [ "${1#-}" != "$1" ]; do shift 2; done
case "$1" in
info) exit 0 ;;
build) echo "building in $PWD"; echo "build noise" >&2; exit "${FAKE_BUILD_STATUS:-0}" ;;
save)
  yes 0123456789abcdef | head -c "${FAKE_SAVE_BYTES:-0}"
  exit "${FAKE_SAVE_STATUS:-0}" ;;
esac
exit 9
)SH");
  fs::permissions(bin() / "docker", fs::perms(0755));
}

// One line per call in order; empty when the engine was never run, since the file is then missing.
std::string LocalEngine::calls() const {
  std::ifstream in(dir / "calls");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> LocalPodman::storeArgs() const {
  return {"--root", (store / "root").string(), "--runroot", (store / "run").string(), "--storage-driver", "vfs"};
}

Environment LocalPodman::env() {
  Environment env = Environment::fromProcess();
  env.set("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
  env.set("BUILDAH_ISOLATION", "chroot");
  return env;
}

ProcessResult LocalPodman::run(const std::vector<std::string>& args) const {
  ProcessSpec spec;
  spec.argv = {"podman"};
  for (auto& a : storeArgs()) spec.argv.push_back(a);
  // Store options are global, so they must precede the subcommand: podman --root R --runroot N
  // --storage-driver vfs info.
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = env();
  spec.captureStdout = spec.captureStderr = true;
  return runProcess(spec);
}

// A non-zero exit and a failure to start podman both become a reason, so callers need no try
// block.
std::string LocalPodman::unavailable() const {
  try {
    ProcessResult r = run({"info"});
    return r.exitCode == 0 ? "" : "podman cannot run here: " + r.err;
  } catch (const std::exception& e) {
    return std::string("podman cannot run here: ") + e.what();
  }
}

// Call this after building a TransferContext, whose constructor selects docker again and clears
// the arguments. The store must outlive the use of the engine.
void LocalPodman::select() const {
  dockerx::setEngineArguments(storeArgs());
  dockerx::selectEngine("podman");
}

// ctx points at this object's own out and err, so the object must stay in place while ctx is used.
TransferContext::TransferContext(const SshdFixture& server, const LocalEngine& engine, uint64_t saveBytes) {
  ctx.out = &out;
  ctx.err = &err;
  ctx.clock = clock;
  ctx.env.set("PATH", engine.bin().string() + ":/usr/bin:/bin");
  ctx.env.set("HOME", home.path().string());
  ctx.env.set("TALVO_CONFIG", (home / "talvo.json").string());
  ctx.env.set("FAKE_ENGINE_DIR", engine.dir.path().string());
  ctx.env.set("FAKE_SAVE_BYTES", std::to_string(saveBytes));
  ctx.cwd = home.path();
  cfg.SSH.PrivateKeyOpenSSH = server.clientKey().PrivateKeyOpenSSH;
  dockerx::selectEngine("docker");
  dockerx::setEngineArguments({});
}

}  // namespace dz::testing
