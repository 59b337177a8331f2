#pragma once
// The shared output primitives: headings, labelled fields, status words.
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace dz::term {

// Left-justifies `s` in `width` code points (escape sequences count).
std::string padRight(std::string_view s, size_t width);

void section(std::ostream& out, std::string_view title);
std::string stepLabel(std::string_view text);
// "  <label:>     value" with the label dimmed and padded to 11. The value
// is plain text, often from outside: control characters in it are shown
// escaped (term::visible), so styled text must come through `style`.
void field(std::ostream& out, std::string_view label, std::string_view value);
void field(std::ostream& out, std::string_view label, std::string_view value,
           const std::function<std::string(std::string_view)>& style);
std::string statusBool(bool b);
// The words and styles of statusBool, for field(): "enabled" green,
// "disabled" yellow.
std::string statusBoolText(bool b);
std::string statusBoolStyle(bool b, std::string_view text);
std::string stateLabel(std::string_view state);
std::string okLabel();
std::string skipLabel();
std::string errLabel();
std::string warnLabel();

}  // namespace dz::term
