// Feeds one line of the stack log stream to the frame decoder of `stacks
// logs` (decodeLogLine: an NDJSON {"stream","line"} frame or raw text)
// and shows it as printLogLine does. Checks that nothing escapes, that
// text that is not a frame is shown raw on standard output, and that the
// shown line holds no control character but tabs.
#include <string>

#include "commands/stacks/logs.hpp"
#include "fuzz_support.hpp"
#include "term/visible.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(dz::fuzz::text(data, size));
  const dz::commands::stacks::LogLine l = dz::commands::stacks::decodeLogLine(line);
  if (line.find('{') == std::string::npos) dz::fuzz::require(l.text == line && !l.toStderr, "raw text stays raw");
  const std::string shown = dz::term::visible(l.text, {.keepNewlines = false, .keepTabs = true});
  dz::fuzz::require(dz::fuzz::noControls(shown, "\t"), "a shown log line holds no control characters");
  return 0;
}
