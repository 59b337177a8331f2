#pragma once
// JSON values for everything the program reads and writes: platform
// answers, request bodies, the local state files and `--json` output.
//
// Numbers keep their text exactly as read, so money amounts and large
// identifiers survive a read/write round trip without passing through a
// floating-point value. Objects keep their keys in insertion order; the
// writer can sort them instead.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace dz::json {

// The exact text of a JSON number ("12", "-0.50", "1e3").
class Number {
 public:
  Number() : text_("0") {}
  // Throws Error when `text` is not a JSON number.
  explicit Number(std::string text);
  static Number fromInt(int64_t v);
  static Number fromUint(uint64_t v);
  // Shortest text that reads back as the same double; exponent form only
  // for very large or very small magnitudes. Throws for NaN and infinity.
  static Number fromDouble(double v);

  const std::string& text() const noexcept { return text_; }
  // True when the text has no fraction and no exponent.
  bool isInteger() const noexcept;

  friend bool operator==(const Number& a, const Number& b) { return a.text_ == b.text_; }

 private:
  struct Trusted {};
  Number(Trusted, std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class Value;
struct Member;
using Array = std::vector<Value>;

// Object members in insertion order. Setting an existing key replaces its
// value in place. Larger objects keep a hash index of their keys, so that
// building or searching one with many keys stays linear.
class Object {
 public:
  Object() = default;
  Object(std::initializer_list<Member> members);
  // Copying, moving and destroying touch the member list, whose element
  // type is not complete yet: defined below, after Member.
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  // Returns the stored value.
  Value& set(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);

  size_t size() const noexcept;
  bool empty() const noexcept;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();

  friend bool operator==(const Object& a, const Object& b);

 private:
  // Objects up to this size are searched without an index.
  static constexpr size_t kIndexFrom = 16;
  void reindex();
  std::vector<Member> members_;
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view k) const noexcept { return std::hash<std::string_view>{}(k); }
  };
  std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> index_;  // key -> position
};

// g++ 12 takes these scoped enumerators for shadows of the types above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class Type { Null, Bool, Number, String, Array, Object };
#pragma GCC diagnostic pop

// "null", "boolean", "number", "string", "array" or "object".
const char* typeName(Type t);

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(Number::fromInt(i)) {}
  Value(long i) : v_(Number::fromInt(i)) {}
  Value(long long i) : v_(Number::fromInt(i)) {}
  Value(unsigned i) : v_(Number::fromUint(i)) {}
  Value(unsigned long i) : v_(Number::fromUint(i)) {}
  Value(unsigned long long i) : v_(Number::fromUint(i)) {}
  Value(double d) : v_(Number::fromDouble(d)) {}
  Value(Number n) : v_(std::move(n)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  // Other pointers would silently become booleans.
  template <class T>
  Value(T*) = delete;
  // A list of strings, the most common list in request bodies.
  static Value strings(const std::vector<std::string>& items);

  Type type() const noexcept { return static_cast<Type>(v_.index()); }
  bool isNull() const noexcept { return type() == Type::Null; }
  bool isBool() const noexcept { return type() == Type::Bool; }
  bool isNumber() const noexcept { return type() == Type::Number; }
  bool isString() const noexcept { return type() == Type::String; }
  bool isArray() const noexcept { return type() == Type::Array; }
  bool isObject() const noexcept { return type() == Type::Object; }

  // Accessors throw Error when the value has another type.
  bool asBool() const;
  const Number& asNumber() const;
  const std::string& asString() const;
  const Array& asArray() const;
  Array& asArray();
  const Object& asObject() const;
  Object& asObject();

  // Member of an object, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }
inline std::vector<Member>::iterator Object::begin() { return members_.begin(); }
inline std::vector<Member>::iterator Object::end() { return members_.end(); }
inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

// A text that is not valid JSON.
class SyntaxError : public Error {
 public:
  using Error::Error;
};

// Parses one JSON document (surrounding white space allowed). Duplicate
// keys keep the last value. Throws SyntaxError; empty input is
// "unexpected end of JSON input".
Value parse(std::string_view text);

// One array member of a top-level object read element by element, so
// that a long list is never held whole.
struct ArrayStream {
  std::string_view key;
  // At every occurrence of the key, whatever its value: a repeated key
  // starts the list over, as the last value wins.
  std::function<void()> start;
  // Each element of the array, in order, once it is complete.
  std::function<void(Value&&)> item;
};

// parse(), except that the elements of `stream.key`'s array go to
// `stream.item` as they are read; the result holds an empty array in
// their place. A syntax error anywhere still throws, after items may
// have been handed out.
Value parse(std::string_view text, const ArrayStream& stream);

struct WriteOptions {
  // Spaces per nesting level; 0 writes compact JSON.
  int indent = 0;
  // Object keys in byte order instead of insertion order.
  bool sortKeys = false;
};

// Writes JSON. Strings are always escaped so the text is safe to embed in
// HTML and JavaScript: "<", ">" and "&" become \u003c, \u003e and \u0026,
// U+2028 and U+2029 are escaped, and invalid UTF-8 becomes U+FFFD.
// No line end is added.
std::string write(const Value& v, const WriteOptions& opts = {});

// Two-space indentation, keys in insertion order, no trailing line end.
inline std::string pretty(const Value& v) { return write(v, {.indent = 2}); }

// One string as a JSON string literal, with the escaping of write().
std::string quote(std::string_view s);

}  // namespace dz::json
