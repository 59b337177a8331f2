#pragma once
// The local container engine's command-line tool, Docker or Podman. Images
// are built for linux/amd64 and written out as an archive stream (`save`)
// that the transfer pipes into the stack machine's engine. Every program is
// started with an argument vector, never through a shell.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/process.hpp"

namespace dz::dockerx {

// The engine command that every Build and Save runs: "docker" until
// EnsureRuntime selects one. The choice lasts for the process.
std::string selectedEngine();
void selectEngine(const std::string& command);

// Global arguments placed before every subcommand of the engine (for
// example podman's --root and --runroot, so tests use a private store).
// Empty unless set.
std::vector<std::string> engineArguments();
void setEngineArguments(std::vector<std::string> args);

// Selects "docker", else "podman": the first found on the search path
// whose `info` exits with status 0 (its output discarded). Throws "no
// container runtime available" when neither answers.
void EnsureRuntime(const Context& ctx);

// Checks that `ref` can be handed to the engine as an image name: not
// empty, no leading "-" (it would read as an option), no blanks or
// control characters. Throws "invalid image reference %q" otherwise.
void checkImageReference(const std::string& ref);

// What the local engine knows of an image: its ID ("sha256:<hex>", the
// digest of its configuration), its layers' diff IDs from the base up, and
// its size unpacked.
struct ImageInfo {
  std::string id;
  std::vector<std::string> diffIDs;
  uint64_t size = 0;
};

// Whether the selected engine is Docker keeping its images in containerd's
// store, where an image's ID is the digest of its manifest (or index)
// rather than of its configuration: what `info` says of the storage
// driver. False for other engines and when `info` does not answer.
bool IDsAreManifestDigests(const Context& ctx);

// `image inspect` of `ref` with the selected engine, allowed 30 s. Throws
// "image inspect: exit status %d[: output]" or "image inspect: unreadable
// answer".
ImageInfo InspectImage(const Context& ctx, const std::string& ref);

// The unpacked size of each layer of an image, base first, read from the
// engine's `image history`: one step per build instruction, newest first,
// and a step that made no layer (ENV, LABEL, ...) reports size 0. The
// non-empty steps are matched to the image's `layers` in order; when their
// count differs (a layer whose diff is empty, a history cut short) nothing
// is known. Allowed 30 s; never throws, as the sizes only inform.
std::optional<std::vector<uint64_t>> LayerSizes(const Context& ctx, const std::string& ref, size_t layers);

// The reading behind LayerSizes of `image history --no-trunc --human=false
// --format '{{json .}}'`: Docker writes one object per line with "Size" as
// decimal text, Podman one array of objects with a numeric "size".
std::optional<std::vector<uint64_t>> layerSizesFromHistory(std::string_view answer, size_t layers);

// "sha256:<hex>" for an ID given with or without the algorithm.
std::string withDigestAlgorithm(const std::string& id);

// Builds `contextDir` for linux/amd64 as `tag`, with `dockerfile` (relative
// to the context, or empty for the engine's default). The engine's output
// goes to the command's standard output and error as it comes. A non-zero
// status throws "exit status %d".
void Build(const Context& ctx, const std::filesystem::path& contextDir, const std::string& tag,
           const std::string& dockerfile);

// A running `save`: its standard output is the image archive, read as a
// stream; its standard error goes to the command's.
class SaveHandle {
 public:
  SaveHandle(std::unique_ptr<ChildProcess> child, std::shared_ptr<Clock> clock);
  SaveHandle(SaveHandle&&) noexcept;
  SaveHandle& operator=(SaveHandle&&) noexcept;
  ~SaveHandle();  // a process not waited for is killed and reaped

  // Up to `size` bytes of the archive; 0 at its end. Throws on a read error.
  size_t Read(char* buf, size_t size);
  // The read end of the archive pipe (-1 after Wait).
  int fd() const;
  // Closes the pipe (a save still writing then stops) and waits for the
  // process; a non-zero status throws "exit status %d". Later calls
  // return or throw the same.
  void Wait();
  // Ends a save whose stream is no longer wanted: closes the pipe (a save
  // still writing then fails on it and exits), allows it `grace` to end,
  // then kills it, and reaps it. Its status is not reported.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  std::unique_ptr<ChildProcess> child_;
  std::shared_ptr<Clock> clock_;
};

// Starts `save` of `ref` with the selected engine. Throws when the pipe
// cannot be made or the program cannot be started.
SaveHandle Save(const Context& ctx, const std::string& ref);

}  // namespace dz::dockerx
