/*
 * Reads JSON text into a tree of Value objects and writes such a tree back as text. Reading runs
 * nlohmann's SAX parser over the text; its callbacks in Builder place each value in the innermost
 * open container, or hand the elements of one chosen array to the caller as they complete. Numbers
 * travel as text in both directions, so every Number must hold valid JSON number text, which its
 * public constructor checks. Object keeps a vector of members and, from 16 members on, a hash
 * index that must match the vector's positions. Writing is a recursive walk that appends to one
 * string.
 */
#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/strings.hpp"

namespace dz::json {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberText(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return false;
  if (s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Does not return, so the std::get after each check in the accessors is reached only with the
// matching type.
[[noreturn]] void wrongType(const char* want, Type got) {
  throw Error(std::string("json: value is ") + typeName(got) + ", not " + want);
}

}  // namespace

// ---- Number ----

Number::Number(std::string text) : text_(std::move(text)) {
  // Qualified because an unqualified quote here would name this namespace's own function.
  if (!isNumberText(text_)) throw Error("json: invalid number " + dz::quote(text_));
  // The reader refuses numbers beyond the range of a double, so no Number
  // holds one: what is written can always be read again.
  if (std::isinf(std::strtod(text_.c_str(), nullptr))) throw Error("json: number out of range " + dz::quote(text_));
}

// std::to_string of an integer gives digits with at most a leading minus, so the Trusted
// constructor can skip the grammar and range checks.
Number Number::fromInt(int64_t v) { return Number(Trusted{}, std::to_string(v)); }
Number Number::fromUint(uint64_t v) { return Number(Trusted{}, std::to_string(v)); }

Number Number::fromDouble(double v) {
  if (!std::isfinite(v)) throw Error("json: unsupported value: " + std::to_string(v));
  double a = std::fabs(v);
  // Zero has to be excluded by hand, since it is below 1e-6 and would otherwise be written with an
  // exponent.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that read back as the same
  // double. The longest fixed form, a sign and 17 digits behind the leading zeros of a value near
  // 1e-6, stays well within 64 bytes.
  auto res = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // "1e-07" -> "1e-7", as most encoders write it.
    auto e = s.find('e');
    // A length of 4 from the "e" means a sign and two digits. "1e+21" has that length too but
    // keeps its digits, as the first of them is not a zero.
    if (e != std::string::npos && s.size() - e == 4 && s[e + 2] == '0') s.erase(e + 2, 1);
  }
  return Number(Trusted{}, std::move(s));
}

// Looks at the spelling, not the value: "1e3" and "1.0" are whole numbers but give false.
bool Number::isInteger() const noexcept { return text_.find_first_of(".eE") == std::string::npos; }

// ---- Object ----

Object::Object(std::initializer_list<Member> members) {
  // Going through set() means a repeated key keeps its first position and takes its last value.
  for (const auto& m : members) set(m.key, m.value);
}

// Rebuilds the index from the member list. Below 16 members it stays empty, and an empty index is
// what tells find() to scan the list instead.
void Object::reindex() {
  index_.clear();
  if (members_.size() < kIndexFrom) return;
  index_.reserve(members_.size());
  for (size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].key, i);
}

// The returned reference points into the member vector, so adding or erasing another member can
// invalidate it.
Value& Object::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  members_.push_back(Member{std::move(key), std::move(value)});
  // An index in use gains just the new position. The 16th member finds it still empty and triggers
  // the first full build.
  if (!index_.empty())
    index_.emplace(members_.back().key, members_.size() - 1);
  else if (members_.size() >= kIndexFrom)
    reindex();
  return members_.back().value;
}

const Value* Object::find(std::string_view key) const {
  if (!index_.empty()) {
    // KeyHash and equal_to<> are transparent, so the lookup needs no temporary std::string.
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &members_[it->second].value;
  }
  for (const auto& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

// Reuses the const search. Casting the constness away is allowed because this overload is called
// on a non-const object.
Value* Object::find(std::string_view key) { return const_cast<Value*>(static_cast<const Object&>(*this).find(key)); }

bool Object::erase(std::string_view key) {
  auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  // Every member behind the erased one has moved down a place, so the stored positions must be
  // rebuilt. Going from 16 members to 15 drops the index altogether.
  reindex();
  return true;
}

// ---- Value ----

const char* typeName(Type t) {
  switch (t) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return "boolean";
    case Type::Number:
      return "number";
    case Type::String:
      return "string";
    case Type::Array:
      return "array";
    case Type::Object:
      return "object";
  }
  return "unknown";
}

Value Value::strings(const std::vector<std::string>& items) {
  Array a;
  a.reserve(items.size());
  for (const auto& s : items) a.emplace_back(s);
  return Value(std::move(a));
}

// type() is the variant's index cast to Type, so this check and the std::get below agree only
// while the enumerators and the variant's alternatives are in the same order. The other accessors
// rely on the same match.
bool Value::asBool() const {
  if (!isBool()) wrongType("boolean", type());
  return std::get<bool>(v_);
}
const Number& Value::asNumber() const {
  if (!isNumber()) wrongType("number", type());
  return std::get<Number>(v_);
}
const std::string& Value::asString() const {
  if (!isString()) wrongType("string", type());
  return std::get<std::string>(v_);
}
const Array& Value::asArray() const {
  if (!isArray()) wrongType("array", type());
  return std::get<Array>(v_);
}
Array& Value::asArray() {
  if (!isArray()) wrongType("array", type());
  return std::get<Array>(v_);
}
const Object& Value::asObject() const {
  if (!isObject()) wrongType("object", type());
  return std::get<Object>(v_);
}
Object& Value::asObject() {
  if (!isObject()) wrongType("object", type());
  return std::get<Object>(v_);
}

const Value* Value::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  return std::get<Object>(v_).find(key);
}

// ---- parse ----

namespace {

using NJson = nlohmann::json;

// Nesting deeper than this is refused rather than risking the stack when
// the value is destroyed or written: both recurse once per level, and a
// sanitizer build's frames are large (a tree 10,000 deep overflowed it).
// No answer of the services nests more than a few levels.
constexpr size_t kMaxDepth = 1000;

// A character iterator that counts how far the lexer has read, so that
// the builder can look at the text of the token just read.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, size_t* consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  // The count is kept behind a pointer so that copies of the iterator, which the parser takes by
  // value, all add to the one counter the Builder reads.
  CountingIterator& operator++() {
    ++p_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator!=(const CountingIterator& a, const CountingIterator& b) { return a.p_ != b.p_; }

 private:
  const char* p_;
  size_t* consumed_;
};

// Builds the tree from the parser's callbacks. A callback that returns false stops the parse, and
// the reason is then in error.
class Builder final : public nlohmann::json_sax<NJson> {
 public:
  Builder(std::string_view text, const ArrayStream* stream) : text_(text), stream_(stream) {}

  Value result;
  std::string error;
  // Characters the lexer has taken from the text.
  size_t consumed = 0;

  bool null() override { return add(Value()); }
  bool boolean(bool v) override { return add(Value(v)); }
  // The lexer hands over integers as values; their text is the value's
  // own except for "-0", which is told apart by the character before it.
  bool number_integer(number_integer_t v) override {
    if (v == 0 && negativeZero()) return add(Value(Number("-0")));
    return add(Value(Number::fromInt(v)));
  }
  // Integers too large for 64 bits do not come here; the library reports them through
  // number_float, where their digits are kept.
  bool number_unsigned(number_unsigned_t v) override { return add(Value(Number::fromUint(v))); }
  // The lexer hands over the number's own text: keep it, not the double.
  bool number_float(number_float_t, const string_t& text) override { return add(Value(Number(text))); }
  bool string(string_t& v) override { return add(Value(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Value(Object{})); }
  bool key(string_t& k) override {
    // Held until place() moves it into the object. A nested object can reuse the field, because
    // its parent's key has been used by the time the nested one is open.
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    // Must be asked before open(), which moves key_ away and grows the stack, both of which the
    // answer depends on.
    const bool streamed = streamedMember();
    if (!open(Value(Array{}))) return false;
    if (streamed) streaming_ = true;
    return true;
  }
  bool end_array() override {
    // Depth 2 tells the streamed array's own end from that of an array nested in one of its
    // elements. The flag must be cleared here, or the children of a later container at stack_[1]
    // would go to the stream as well.
    if (streaming_ && stack_.size() == 2) {
      streaming_ = false;
      stack_.pop_back();
      return true;
    }
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string msg = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!msg.empty() && msg[0] == '[') {
      auto close = msg.find("] ");
      if (close != std::string::npos) msg.erase(0, close + 2);
    }
    return fail(msg);
  }

 private:
  std::string_view text_;
  const ArrayStream* stream_;
  // The open containers, outermost first, as pointers into the tree. They stay valid because only
  // the innermost container grows, and growing it moves just children that are already closed.
  std::vector<Value*> stack_;
  std::string key_;
  // Whether the streamed array is open (always at stack_[1]); its
  // current element is built in pending_.
  bool streaming_ = false;
  Value pending_;

  // Whether the value about to be placed is the streamed member.
  bool streamedMember() const {
    return stream_ && stack_.size() == 1 && stack_[0]->isObject() && key_ == stream_->key;
  }
  bool inStreamedArray() const { return streaming_ && stack_.size() == 2; }
  // Hands the finished element over and leaves pending_ null for the next one.
  void emit() { stream_->item(std::exchange(pending_, Value())); }

  // Whether the zero just read was written "-0". The lexer has read one
  // character past the number unless the number ends the text.
  bool negativeZero() const {
    // For "-0,5" the lexer has taken three characters, so end steps back from the comma to 2 and
    // the two characters before it are "0" and "-". For "-0" at the end of the text, end is
    // already 2.
    size_t end = std::min(consumed, text_.size());
    if (end > 0 && text_[end - 1] != '0') --end;
    return end >= 2 && text_[end - 1] == '0' && text_[end - 2] == '-';
  }

  bool fail(std::string msg) {
    // The first message wins, so a later failure cannot hide the cause.
    if (error.empty()) error = std::move(msg);
    return false;
  }

  // Stores v in the innermost open container (or as the result) and
  // returns where it now lives.
  Value* place(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
      return &result;
    }
    if (inStreamedArray()) {
      pending_ = std::move(v);
      return &pending_;
    }
    // Runs before the value is stored. For {"a":[1],"a":[2]} with "a" streamed, the calls are
    // start, item 1, start, item 2.
    if (streamedMember()) stream_->start();
    Value& top = *stack_.back();
    if (top.isArray()) {
      auto& a = top.asArray();
      a.push_back(std::move(v));
      return &a.back();
    }
    return &top.asObject().set(std::move(key_), std::move(v));
  }
  bool add(Value v) {
    // A scalar is complete as soon as it is placed, so a streamed one goes out at once. A
    // container placed in pending_ waits for close(), when its children are in.
    if (place(std::move(v)) == &pending_) emit();
    return true;
  }
  bool close() {
    stack_.pop_back();
    // After the pop, a depth of 2 means the container just closed was itself an element of the
    // streamed array.
    if (inStreamedArray()) emit();
    return true;
  }
  bool open(Value container) {
    // Checked before placing: 1000 containers may be open at once, and the next one is refused.
    if (stack_.size() >= kMaxDepth) return fail("exceeded max depth");
    stack_.push_back(place(std::move(container)));
    return true;
  }
};

Value parseWith(std::string_view text, const ArrayStream* stream) {
  // Tests for empty input first, so that it gets this fixed message instead of the library's.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) throw SyntaxError("unexpected end of JSON input");
  // The lexer takes a NUL byte for the end of the input; no JSON text
  // holds one (inside strings it must be escaped).
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    throw SyntaxError("invalid character NUL at offset " + std::to_string(nul));
  Builder b(text, stream);
  // The two flags make text after the document an error and leave comments unaccepted.
  bool ok = NJson::sax_parse(CountingIterator(text.data(), &b.consumed),
                             CountingIterator(text.data() + text.size(), &b.consumed), &b, NJson::input_format_t::json,
                             true, false);
  if (!ok) throw SyntaxError(b.error.empty() ? "invalid JSON" : b.error);
  // The result is a member of a local, which a plain return would copy.
  return std::move(b.result);
}

}  // namespace

Value parse(std::string_view text) { return parseWith(text, nullptr); }
Value parse(std::string_view text, const ArrayStream& stream) { return parseWith(text, &stream); }

// ---- write ----

namespace {

constexpr char kHex[] = "0123456789abcdef";

void writeString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      // The continue statements go on to the next character of the enclosing loop and so skip the
      // general handling below.
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        default:
          break;
      }
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    size_t start = i;
    // Moves i past the bytes it has read. The loop depends on that for invalid input too, and
    // valid characters are copied from start up to the new i.
    int cp = decodeRune(s, i);
    if (cp < 0) {
      out += "\\ufffd";
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
}

// Appends a value and everything below it to out. It keeps a reference to the options, which must
// outlive it.
class Writer {
 public:
  explicit Writer(const WriteOptions& o) : opts_(o) {}
  std::string out;

  void value(const Value& v, int depth) {
    switch (v.type()) {
      case Type::Null:
        out += "null";
        break;
      case Type::Bool:
        out += v.asBool() ? "true" : "false";
        break;
      case Type::Number:
        out += v.asNumber().text();
        break;
      case Type::String:
        writeString(out, v.asString());
        break;
      case Type::Array:
        array(v.asArray(), depth);
        break;
      case Type::Object:
        object(v.asObject(), depth);
        break;
    }
  }

 private:
  const WriteOptions& opts_;

  // Starts a line for the given nesting level, or does nothing in compact mode. With an indent of
  // 2, the elements of an array at depth 1 get 4 spaces and its closing bracket gets 2.
  void newline(int depth) {
    if (opts_.indent <= 0) return;
    out += '\n';
    out.append(static_cast<size_t>(depth) * static_cast<size_t>(opts_.indent), ' ');
  }

  void array(const Array& a, int depth) {
    if (a.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (size_t i = 0; i < a.size(); ++i) {
      if (i) out += ',';
      newline(depth + 1);
      value(a[i], depth + 1);
    }
    newline(depth);
    out += ']';
  }

  void object(const Object& o, int depth) {
    if (o.empty()) {
      out += "{}";
      return;
    }
    // Sorting pointers gives the output order without copying members or changing the object being
    // written.
    std::vector<const Member*> members;
    members.reserve(o.size());
    for (const auto& m : o) members.push_back(&m);
    if (opts_.sortKeys)
      std::stable_sort(members.begin(), members.end(),
                       [](const Member* a, const Member* b) { return a->key < b->key; });
    out += '{';
    bool first = true;
    for (const Member* m : members) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      writeString(out, m->key);
      out += opts_.indent > 0 ? ": " : ":";
      value(m->value, depth + 1);
    }
    newline(depth);
    out += '}';
  }
};

}  // namespace

std::string write(const Value& v, const WriteOptions& opts) {
  Writer w(opts);
  w.value(v, 0);
  return std::move(w.out);
}

std::string quote(std::string_view s) {
  std::string out;
  writeString(out, s);
  return out;
}

}  // namespace dz::json
