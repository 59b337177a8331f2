#pragma once
// Text put into pipeline YAML files.
#include <string>
#include <string_view>

namespace dz::deploy {

// A double-quoted YAML scalar (a JSON string literal).
std::string yamlString(std::string_view s);
// `spaces` blanks before every line, empty lines included.
std::string indentCICDScript(std::string_view script, int spaces);

}  // namespace dz::deploy
