// Feeds the output of the remote `docker load` to parseLoadedImageRef,
// then tags the reference as the transfer does (imageTagAliases,
// remoteRetagCommand). Checks that only our errors escape, that the
// reference found is trimmed and on one line, and that the remote command
// is a single quoted script.
#include <string>

#include "base/error.hpp"
#include "deploy/image_names.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dz::deploy;
  std::string ref;
  try {
    ref = parseLoadedImageRef(dz::fuzz::text(data, size));
  } catch (const dz::Error&) {
    return 0;
  }
  dz::fuzz::require(!ref.empty() && ref.find('\n') == std::string::npos, "one reference on one line");
  dz::fuzz::require(ref.front() != ' ' && ref.back() != ' ', "the reference is trimmed");
  const auto aliases = imageTagAliases(ref);
  dz::fuzz::require(!aliases.empty() && aliases.front() == ref, "the tag is its own first alias");
  const std::string cmd = remoteRetagCommand(ref, aliases);
  dz::fuzz::require(cmd.empty() || cmd.rfind("sh -c '", 0) == 0, "the remote command is one quoted script");
  return 0;
}
