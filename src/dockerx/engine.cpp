#include "dockerx/engine.hpp"

#include <mutex>

#include "base/error.hpp"

namespace dz::dockerx {

namespace {
std::mutex g_mu;
std::string g_engine = "docker";
std::vector<std::string> g_args;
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

void EnsureRuntime(const Context&) { throw Error("no container runtime available"); }
void checkImageReference(const std::string&) {}
void Build(const Context&, const std::filesystem::path&, const std::string&, const std::string&) {
  throw Error("build: not implemented yet");
}

SaveHandle::SaveHandle(std::unique_ptr<ChildProcess> child) : child_(std::move(child)) {}
SaveHandle::SaveHandle(SaveHandle&&) noexcept = default;
SaveHandle& SaveHandle::operator=(SaveHandle&&) noexcept = default;
SaveHandle::~SaveHandle() = default;
size_t SaveHandle::Read(char*, size_t) { return 0; }
int SaveHandle::fd() const { return -1; }
void SaveHandle::Wait() {}
void SaveHandle::Kill() {}
SaveHandle Save(const Context&, const std::string&) { throw Error("save: not implemented yet"); }

}  // namespace dz::dockerx
