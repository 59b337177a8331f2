#include "dockerx/engine.hpp"

#include <fcntl.h>
#include <poll.h>

#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"

namespace dz::dockerx {

namespace {

std::mutex g_mu;
std::string g_engine = "docker";
std::vector<std::string> g_args;

ProcessSpec engineSpec(const Context& ctx, const std::string& command, std::vector<std::string> subcommand) {
  ProcessSpec spec;
  spec.argv.push_back(command);
  for (auto& a : engineArguments()) spec.argv.push_back(a);
  for (auto& a : subcommand) spec.argv.push_back(std::move(a));
  spec.env = ctx.env;
  // Ended with everything it started when the command is interrupted or
  // fails; a terminal's Ctrl+C reaches the program, not the engine.
  spec.ownGroup = true;
  return spec;
}

[[noreturn]] void throwExitStatus(int status) { throw Error("exit status " + std::to_string(status)); }

// How long an engine may take to answer `info`; one whose daemon hangs
// must not hang the command.
constexpr auto kInfoLimit = std::chrono::seconds(30);

// The most of an image's history kept: each step carries the instruction
// that made it, and a long RUN line can be kilobytes.
constexpr size_t kHistoryLimit = 4 << 20;

// Runs the engine with `subcommand`, keeping up to `keep` bytes of its
// standard output (the rest is read and dropped); a run past `limit` is
// killed and reported as status -1. Throws when it cannot be started.
int runEngineBounded(const Context& ctx, const std::string& command, std::vector<std::string> subcommand,
                     std::chrono::seconds limit, size_t keep, std::string& out) {
  std::ostream discard(nullptr);
  ChildProcess::Options options;
  options.stderrSink = &discard;
  std::unique_ptr<ChildProcess> child = ctx.processes->start(engineSpec(ctx, command, std::move(subcommand)), options);
  const auto deadline = ctx.clock->monotonic() + limit;
  char buf[4096];
  for (;;) {
    pollfd p{child->stdoutFd(), POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      ssize_t n = ::read(child->stdoutFd(), buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
      if (n > 0 && out.size() < keep) out.append(buf, std::min(static_cast<size_t>(n), keep - out.size()));
      continue;
    }
    if (ctx.clock->monotonic() >= deadline) {
      child->kill(SIGKILL);
      child->wait();
      return -1;
    }
  }
  return child->wait();
}

// Whether `<command> info` exits with status 0 within kInfoLimit; its
// output is read and dropped.
bool answersInfo(const Context& ctx, const std::string& command) {
  std::string ignored;
  try {
    return runEngineBounded(ctx, command, {"info"}, kInfoLimit, 0, ignored) == 0;
  } catch (const std::exception&) {
    return false;  // found but not startable
  }
}

}  // namespace

std::string selectedEngine() {
  std::lock_guard lock(g_mu);
  return g_engine;
}

void selectEngine(const std::string& command) {
  std::lock_guard lock(g_mu);
  g_engine = command;
}

std::vector<std::string> engineArguments() {
  std::lock_guard lock(g_mu);
  return g_args;
}

void setEngineArguments(std::vector<std::string> args) {
  std::lock_guard lock(g_mu);
  g_args = std::move(args);
}

void EnsureRuntime(const Context& ctx) {
  for (const char* name : {"docker", "podman"}) {
    if (lookPath(name, ctx.env) && answersInfo(ctx, name)) {
      selectEngine(name);
      return;
    }
  }
  throw Error("no container runtime available");
}

void checkImageReference(const std::string& ref) {
  bool ok = !ref.empty() && ref.front() != '-';
  for (unsigned char c : ref)
    if (c <= ' ' || c == 0x7f) ok = false;
  if (!ok) throw Error("invalid image reference " + quote(ref));
}

std::string withDigestAlgorithm(const std::string& id) {
  return id.empty() || startsWith(id, "sha256:") ? id : "sha256:" + id;
}

bool IDsAreManifestDigests(const Context& ctx) {
  const std::string engine = selectedEngine();
  if (std::filesystem::path(engine).filename() != "docker") return false;
  std::string out;
  try {
    if (runEngineBounded(ctx, engine, {"info", "--format", "{{json .DriverStatus}}"}, kInfoLimit, 64 << 10, out) != 0)
      return false;
  } catch (const std::exception&) {
    return false;
  }
  return out.find("io.containerd.snapshotter") != std::string::npos;
}

ImageInfo InspectImage(const Context& ctx, const std::string& ref) {
  checkImageReference(ref);
  std::string out;
  const int status = withContext("image inspect", [&] {
    return runEngineBounded(ctx, selectedEngine(),
                            {"image", "inspect", "--format", "{{.Id}} {{.Size}} {{json .RootFS.Layers}}", ref},
                            kInfoLimit, 1 << 20, out);
  });
  if (status != 0) {
    const std::string shown = trimSpace(out);
    throw Error("image inspect: " +
                (status < 0 ? std::string("no answer within 30s") : "exit status " + std::to_string(status)) +
                (shown.empty() ? "" : ": " + shown.substr(0, 200)));
  }
  ImageInfo info;
  try {
    const std::string line = trimSpace(out);
    const size_t a = line.find(' '), b = line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) throw Error("fields");
    info.id = withDigestAlgorithm(line.substr(0, a));
    info.size = std::stoull(line.substr(a + 1, b - a - 1));
    const json::Value layers = json::parse(line.substr(b + 1));
    if (layers.isArray())
      for (const auto& l : layers.asArray()) info.diffIDs.push_back(l.asString());
  } catch (const std::exception&) {
    throw Error("image inspect: unreadable answer");
  }
  if (info.id.size() != 71) throw Error("image inspect: unreadable answer");
  return info;
}

namespace {

// A step's size as either engine writes it: a JSON number or decimal text,
// whole bytes only.
std::optional<uint64_t> stepSize(const json::Value& step) {
  const json::Value* v = step.find("Size");
  if (!v) v = step.find("size");
  if (!v) return std::nullopt;
  std::string text;
  if (v->isNumber())
    text = v->asNumber().text();
  else if (v->isString())
    text = v->asString();
  if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(text);
}

}  // namespace

std::optional<std::vector<uint64_t>> layerSizesFromHistory(std::string_view answer, size_t layers) {
  std::vector<json::Value> steps;
  try {
    const std::string text = trimSpace(std::string(answer));
    if (startsWith(text, "[")) {
      const json::Value all = json::parse(text);
      for (const auto& step : all.asArray()) steps.push_back(step);
    } else {
      for (const auto& line : split(text, '\n'))
        if (!trimSpace(line).empty()) steps.push_back(json::parse(line));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<uint64_t> sizes;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (!it->isObject()) return std::nullopt;
    std::optional<uint64_t> size = stepSize(*it);
    if (!size) return std::nullopt;
    if (*size > 0) sizes.push_back(*size);
  }
  if (sizes.size() != layers) return std::nullopt;
  return sizes;
}

std::optional<std::vector<uint64_t>> LayerSizes(const Context& ctx, const std::string& ref, size_t layers) {
  std::string out;
  try {
    checkImageReference(ref);
    const int status = runEngineBounded(
        ctx, selectedEngine(), {"image", "history", "--no-trunc", "--human=false", "--format", "{{json .}}", ref},
        kInfoLimit, kHistoryLimit, out);
    // A cut answer could still read as fewer steps.
    if (status != 0 || out.size() >= kHistoryLimit) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return layerSizesFromHistory(out, layers);
}

void Build(const Context& ctx, const std::filesystem::path& contextDir, const std::string& tag,
           const std::string& dockerfile) {
  checkImageReference(tag);
  std::vector<std::string> args{"build", "--platform", "linux/amd64", "-t", tag};
  if (!dockerfile.empty()) {
    args.push_back("-f");
    args.push_back(dockerfile);
  }
  args.push_back(".");
  ProcessSpec spec = engineSpec(ctx, selectedEngine(), std::move(args));
  spec.cwd = contextDir;
  // The build's output is passed on as it comes, to the command's streams.
  auto child = ctx.startStreaming(spec);
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(child->stdoutFd(), buf, sizeof buf);
    if (n > 0) {
      ctx.out->write(buf, n);
      ctx.out->flush();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  int status = child->wait();
  if (status != 0) throwExitStatus(status);
}

SaveHandle::SaveHandle(std::unique_ptr<ChildProcess> child, std::shared_ptr<Clock> clock)
    : child_(std::move(child)), clock_(std::move(clock)) {}
SaveHandle::SaveHandle(SaveHandle&&) noexcept = default;
SaveHandle& SaveHandle::operator=(SaveHandle&&) noexcept = default;
SaveHandle::~SaveHandle() = default;  // ChildProcess kills and reaps one not waited for

size_t SaveHandle::Read(char* buf, size_t size) {
  if (!child_ || child_->stdoutFd() < 0) throw Error("read image stream: closed");
  for (;;) {
    ssize_t n = ::read(child_->stdoutFd(), buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw Error(std::string("read image stream: ") + std::strerror(errno));
  }
}

int SaveHandle::fd() const { return child_ ? child_->stdoutFd() : -1; }

void SaveHandle::Wait() {
  if (!child_) throw Error("save: no process");
  int status = child_->wait();
  if (status != 0) throwExitStatus(status);
}

void SaveHandle::Stop(std::chrono::milliseconds grace) {
  if (!child_) return;
  child_->closeStdout();
  const auto deadline = clock_->monotonic() + grace;
  for (;;) {
    // Looks without reaping, so wait() below still collects the status.
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(child_->pid()), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc != 0 && errno == EINTR) continue;
    if (rc != 0 || info.si_pid != 0) break;  // ended (or already reaped)
    if (clock_->monotonic() >= deadline) {
      child_->kill(SIGKILL);
      break;
    }
    clock_->sleep(std::chrono::milliseconds(20));
  }
  child_->wait();
}

SaveHandle Save(const Context& ctx, const std::string& ref) {
  checkImageReference(ref);
  SaveHandle handle(ctx.startStreaming(engineSpec(ctx, selectedEngine(), {"save", ref})), ctx.clock);
  // A larger pipe lets the engine run ahead of the network a little.
  if (handle.fd() >= 0) ::fcntl(handle.fd(), F_SETPIPE_SZ, 1 << 20);
  return handle;
}

}  // namespace dz::dockerx
