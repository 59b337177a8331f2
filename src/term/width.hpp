#pragma once
// How many terminal columns a text takes, for lining up tables and
// labelled blocks whether or not colour is on.
#include <cstddef>
#include <string_view>

namespace dz::term {

// Columns the text occupies: escape sequences (colours, titles) take none,
// East Asian wide and fullwidth characters (and emoji shown as such) two,
// combining marks and zero-width characters none, by the Unicode data of
// utf8proc; everything else (invalid bytes and control characters too) one.
size_t displayWidth(std::string_view s);

}  // namespace dz::term
