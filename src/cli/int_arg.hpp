#pragma once
// Integers typed on the command line: flag values and positional IDs.
#include <string>
#include <string_view>

namespace dz::cli {

enum class IntText {
  SignedOrPlus,  // an optional "+" or "-", then decimal digits
  DigitsOnly,    // decimal digits and nothing else
};

enum class IntParse { Ok, NotInteger, OutOfRange };

// Reads all of `text` as a decimal integer in the given form; `out` is set
// only when the result is Ok.
IntParse parseInteger(std::string_view text, IntText form, long long& out);

// A positional argument that must be an integer of at least `min`; any
// other text throws dz::Error(`message`).
long long parseIntArg(std::string_view text, long long min, const std::string& message,
                      IntText form = IntText::SignedOrPlus);

}  // namespace dz::cli
