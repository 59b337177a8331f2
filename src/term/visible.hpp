#pragma once
// Text from outside (the platform, a cloned project's files, a remote
// server) shown to people: terminal control characters in it are written
// in a visible escaped form, so the text cannot recolour, retitle or clear
// the terminal, overwrite lines with carriage returns, or reorder what is
// shown with bidirectional overrides. Machine output (--json) does not go
// through here; JSON escapes keep the exact values.
#include <string>
#include <string_view>

namespace dz::term {

struct VisibleOptions {
  // Line ends and tabs stay as they are (multi-line messages, log lines).
  bool keepNewlines = false;
  bool keepTabs = false;
};

// C0 controls, DEL, C1 controls (U+0080-U+009F), the bidirectional
// embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069) and
// bytes that are not UTF-8 become "\n", "\r", "\t", "\xNN" or "\uNNNN";
// everything else, backslashes included, is unchanged, so ordinary text
// prints exactly as before.
std::string visible(std::string_view s, const VisibleOptions& opts = {});

// A path or name from the project as shown in messages: unchanged when
// quote() would escape nothing, else quote()'s escaped form without its
// surrounding quotes, so a file name cannot drive the terminal.
std::string shownText(std::string_view s);

}  // namespace dz::term
