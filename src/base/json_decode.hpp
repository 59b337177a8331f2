#pragma once
// Decoding JSON into records. The rules are the same for every record:
// keys the record does not know are ignored, absent keys and null leave a
// field as it is (an optional or a list becomes empty), and a value of the
// wrong JSON type is a DecodeError naming the field.
//
//   void fromJSON(const json::Value& v, Company& c) {
//     json::Fields(v, "Company")("id", c.ID)("name", c.Name);
//   }
//
// Record decoders are found by argument-dependent lookup, so they live in
// the namespace of their record.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace dz::json {

// A JSON value that does not fit the field it is decoded into.
class DecodeError : public Error {
 public:
  // `path` is where in the value the problem is ("ssh.port",
  // "[2].name"), `record` the outermost record being decoded.
  DecodeError(std::string record, std::string path, std::string problem);
  const std::string& record() const noexcept { return record_; }
  const std::string& path() const noexcept { return path_; }
  const std::string& problem() const noexcept { return problem_; }

  // The same problem seen from one level further out.
  DecodeError within(std::string_view step, std::string_view record) const;

 private:
  std::string record_;
  std::string path_;
  std::string problem_;
};

void fromJSON(const Value& v, std::string& out);
void fromJSON(const Value& v, bool& out);
void fromJSON(const Value& v, int& out);
void fromJSON(const Value& v, long& out);
void fromJSON(const Value& v, long long& out);
void fromJSON(const Value& v, double& out);
// Exact decimal text.
void fromJSON(const Value& v, Number& out);
// Any value, kept as it is (null included).
void fromJSON(const Value& v, Value& out);
template <class T>
void fromJSON(const Value& v, std::optional<T>& out);
template <class T>
void fromJSON(const Value& v, std::vector<T>& out);

// Reads the members of one JSON object into the fields of a record.
class Fields {
 public:
  // Null is an object without members; any other non-object is a
  // DecodeError.
  Fields(const Value& v, std::string_view record);

  template <class T>
  Fields& operator()(std::string_view key, T& out) {
    if (!obj_) return *this;
    const Value* member = obj_->find(key);
    if (!member) return *this;
    try {
      fromJSON(*member, out);
    } catch (const DecodeError& e) {
      throw e.within(key, record_);
    }
    return *this;
  }

 private:
  const Object* obj_ = nullptr;
  std::string_view record_;
};

template <class T>
void fromJSON(const Value& v, std::optional<T>& out) {
  if (v.isNull()) {
    out.reset();
    return;
  }
  T item{};
  fromJSON(v, item);
  out = std::move(item);
}

template <class T>
void fromJSON(const Value& v, std::vector<T>& out) {
  out.clear();
  if (v.isNull()) return;
  if (!v.isArray()) throw DecodeError("", "", std::string("expected an array, got ") + typeName(v.type()));
  const auto& items = v.asArray();
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    T item{};
    try {
      fromJSON(items[i], item);
    } catch (const DecodeError& e) {
      throw e.within("[" + std::to_string(i) + "]", "");
    }
    out.push_back(std::move(item));
  }
}

// Parses `text` and decodes it into `out`. An empty text is an error.
template <class T>
void decode(std::string_view text, T& out) {
  fromJSON(parse(text), out);
}

template <class T>
T decodeAs(std::string_view text) {
  T out{};
  decode(text, out);
  return out;
}

// The loose integer reading of a value that may come in several shapes: a
// number truncated toward zero, a string holding a decimal integer, and 0
// for anything else (including text that does not parse or overflows).
long long looseInteger(const Value& v);

}  // namespace dz::json
