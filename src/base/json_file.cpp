#include "base/json_file.hpp"

#include "base/strings.hpp"

namespace dz::json {

Value parseFileObject(std::string_view text) {
  Value doc;
  try {
    doc = parse(toValidUTF8(text));
  } catch (const SyntaxError& e) {
    std::string msg = e.what();
    if (auto echo = msg.find("; last read:"); echo != std::string::npos) msg.erase(echo);
    throw Error(msg);
  }
  // Null would decode as an empty record.
  if (!doc.isObject()) throw Error(std::string("expected an object, got ") + typeName(doc.type()));
  return doc;
}

}  // namespace dz::json
