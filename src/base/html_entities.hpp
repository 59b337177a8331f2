#pragma once
#include <string>
#include <string_view>

namespace dz {

// Decodes the few named entities that matter in HTML attributes (amp, lt,
// gt, quot, apos, nbsp) and numeric ones (&#39; &#x27;) to UTF-8; anything
// else, including surrogates and code points past U+10FFFF, stays as
// written.
std::string decodeHTMLEntities(std::string_view s);

}  // namespace dz
