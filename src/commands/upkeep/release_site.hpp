#pragma once
// The release site: the manifest naming the latest version
// ("<site>/cli/latest.txt"), the release executables and the checksum
// lists under "<site>/cli".
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/cancel.hpp"

namespace dz::commands::upkeep {

// Every request to the release site is bounded: the small manifest and
// checksum requests as a whole, the download by its connection set-up and
// by how long it may go without receiving anything.
struct ReleaseLimits {
  std::chrono::milliseconds smallRequest = std::chrono::seconds(15);
  std::chrono::milliseconds connect = std::chrono::seconds(15);
  std::chrono::milliseconds idle = std::chrono::seconds(30);
};

struct ReleaseSite {
  std::string base;  // site address without a trailing "/"
  ReleaseLimits limits;

  std::string manifestURL() const { return base + "/cli/latest.txt"; }
  std::string releaseDir() const { return base + "/cli"; }
  std::string executableURL(const std::string& name) const { return releaseDir() + "/" + name; }
  std::string checksumListURL(const std::string& version) const {
    return releaseDir() + "/sha256sums-" + version + ".txt";
  }
};

// "dorezuze-<version>-<os>-<arch><suffix>" for the platform this program
// was built for.
std::string releaseExecutableName(const std::string& version);

// The first 64 bytes of the manifest, trimmed; anything but letters,
// digits, ".", "-" and "+" is refused. A status other than 200 is
// "server returned <status text>"; transport errors come through as they are.
std::string fetchLatestVersion(const ReleaseSite& site);

// Streams the body of `url` into `write`; "server returned <status text>"
// for a status other than 200. A cancelled `cancel` ends it with
// CancelledError.
void downloadTo(const ReleaseSite& site, const std::string& url, const std::function<void(std::string_view)>& write,
                const CancelToken* cancel = nullptr);

// Checks `actualDigest` (lower-case hex) against the line for `fileName`
// in the checksum list at `listURL` (first 64 KiB); throws when the list
// cannot be read, does not name the file, or names another digest.
void verifyChecksum(const ReleaseSite& site, const std::string& listURL, const std::string& fileName,
                    const std::string& actualDigest);

// The version a manifest's text names, as fetchLatestVersion checks it.
std::string parseManifestVersion(std::string_view body);
// verifyChecksum on the text of a checksum list.
void checkChecksumList(std::string_view list, const std::string& fileName, const std::string& actualDigest);
// "1.12.5" -> {1, 12, 5}; parts that are not numbers count as 0.
std::array<long long, 3> parseVersion(std::string_view text);
bool isNewer(std::string_view latest, std::string_view current);

}  // namespace dz::commands::upkeep
