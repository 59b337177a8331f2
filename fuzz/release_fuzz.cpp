// Feeds bytes as the release site's answers to `update`: the manifest
// naming the latest version (parseManifestVersion, then parseVersion and
// isNewer) and a checksum list searched for one file's digest
// (checkChecksumList). Checks that only our errors escape, that an
// accepted version holds only version characters, that no version is newer
// than itself, and that a list naming the file with its digest passes.
#include <string>

#include "base/error.hpp"
#include "commands/upkeep/release_site.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dz::commands::upkeep;
  const std::string_view in = dz::fuzz::text(data, size);
  try {
    const std::string v = parseManifestVersion(in.substr(0, 64));
    dz::fuzz::require(!v.empty() && v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                        "0123456789.-+") == std::string::npos,
                      "a version holds only version characters");
    dz::fuzz::require(!isNewer(v, v), "no version is newer than itself");
    (void)isNewer(v, "1.12.5");
  } catch (const dz::Error&) {
  }
  (void)parseVersion(in);

  const std::string name = "dorezuze-1.0.0-linux-amd64";
  const std::string digest(64, 'a');
  try {
    checkChecksumList(in, name, digest);
  } catch (const dz::Error&) {
  }
  try {
    checkChecksumList(std::string(digest) + "  " + name + "\n" + std::string(in), name, digest);
  } catch (const dz::Error&) {
    dz::fuzz::require(false, "the first line naming the file decides");
  }
  return 0;
}
