// The frames of the stack log stream, apart from the streaming command so
// that they can be read without it.
#include "base/json.hpp"
#include "commands/stacks/logs.hpp"

namespace dz::commands::stacks {

LogLine decodeLogLine(const std::string& line) {
  LogLine out{line, false};
  try {
    json::Value v = json::parse(line);
    if (!v.isObject()) throw json::SyntaxError("not a log frame");
    const json::Value* stream = v.find("stream");
    const json::Value* l = v.find("line");
    auto stringOrAbsent = [](const json::Value* x) { return !x || x->isNull() || x->isString(); };
    if (!stringOrAbsent(stream) || !stringOrAbsent(l)) throw json::SyntaxError("not a log frame");
    out.text = l && l->isString() ? l->asString() : "";
    out.toStderr = stream && stream->isString() && stream->asString() == "stderr";
  } catch (const json::SyntaxError&) {
    out = LogLine{line, false};
  }
  return out;
}

}  // namespace dz::commands::stacks
