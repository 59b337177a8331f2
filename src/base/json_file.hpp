#pragma once
// Reading the program's own JSON files, which users may have edited.
#include <string_view>

#include "base/json.hpp"

namespace dz::json {

// The document of a local file: invalid UTF-8 inside strings reads as
// U+FFFD, the top level must be an object, and errors never echo the text
// read (it could hold a token).
Value parseFileObject(std::string_view text);

}  // namespace dz::json
