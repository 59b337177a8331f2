// Feeds a ".talvoignore" text and a path (the last line of the input) to
// the ignore matcher: parsing (glob to regular expression), the default
// rules in front, and matching the path as a file and as a directory,
// cleaned as the push cleans it. Checks that only our errors escape and
// that a pattern without wildcards matches its own text.
#include <string>

#include "base/error.hpp"
#include "commands/pages/talvoignore.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dz::commands::pages;
  const std::string_view in = dz::fuzz::text(data, size);
  const size_t lastLine = in.rfind('\n');
  const std::string_view content = lastLine == std::string_view::npos ? in : in.substr(0, lastLine);
  const std::string_view rawPath = lastLine == std::string_view::npos ? std::string_view() : in.substr(lastLine + 1);
  try {
    const talvoIgnoreMatcher user = newTalvoIgnoreMatcher(content);
    for (const auto& p : user.patterns) {
      dz::fuzz::require(p.re != nullptr && !p.pattern.empty(), "a pattern is compiled");
      if (p.pattern.find_first_of("*?") == std::string::npos)
        dz::fuzz::require(matchesOne(p, p.pattern), "a pattern without wildcards matches its own text");
    }
    const talvoIgnoreMatcher all = withDefaultIgnores(user);
    const std::string path = cleanRelativePagePath(rawPath);
    (void)cleanSlashPath(rawPath);
    (void)Ignored(&all, path, false);
    (void)Ignored(&all, path, true);
    (void)Ignored(&user, rawPath, false);
  } catch (const dz::Error&) {
  }
  return 0;
}
