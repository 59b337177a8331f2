#pragma once
// The shared output primitives: headings, labelled fields, status words.
#include <ostream>
#include <string>
#include <string_view>

namespace dz::term {

// Left-justifies `s` in `width` code points (escape sequences count).
std::string padRight(std::string_view s, size_t width);

void section(std::ostream& out, std::string_view title);
std::string stepLabel(std::string_view text);
// "  <label:>     value" with the label dimmed and padded to 11.
void field(std::ostream& out, std::string_view label, std::string_view value);
std::string statusBool(bool b);
std::string stateLabel(std::string_view state);
std::string okLabel();
std::string skipLabel();
std::string errLabel();
std::string warnLabel();

}  // namespace dz::term
