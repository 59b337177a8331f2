#pragma once
// Values fixed when the program is built (see CMakeLists.txt).

namespace dz::build {
inline constexpr const char* kVersion = DZ_VERSION;
inline constexpr const char* kProgramName = "dorezuze";
inline constexpr const char* kDefaultAPIBaseURL = DZ_DEFAULT_API_BASE_URL;
inline constexpr const char* kSupportURL = DZ_SUPPORT_URL;
inline constexpr const char* kReleaseSiteURL = DZ_RELEASE_SITE_URL;
inline constexpr const char* kUsageCollectorURL = DZ_USAGE_COLLECTOR_URL;
}  // namespace dz::build
