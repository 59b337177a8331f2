#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "base/json.hpp"
#include "base/json_decode.hpp"

namespace dz::json {
namespace {

TEST(JSONWrite, EscapesStrings) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"bad\xFF byte", R"("bad\ufffd byte")"},
      {"cut \xE6\x97", R"("cut \ufffd\ufffd")"},
      {"\xC3\xA9 \xE6\x97\xA5", "\"\xC3\xA9 \xE6\x97\xA5\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.in), c.want) << c.in;
    EXPECT_EQ(write(Value(c.in)), c.want) << c.in;
  }
}

TEST(JSONWrite, PrettyUsesTwoSpacesAndNoTrailingNewline) {
  Value v = Object{{"name", "x"}, {"list", Array{1, true, nullptr}}, {"empty", Object{}}, {"none", Array{}}};
  EXPECT_EQ(pretty(v),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": []\n"
            "}");
  EXPECT_EQ(write(v), R"({"name":"x","list":[1,true,null],"empty":{},"none":[]})");
}

TEST(JSONWrite, KeysKeepInsertionOrderUnlessSorted) {
  Object o{{"b", 1}, {"a", Object{{"z", 1}, {"y", 2}}}};
  o.set("b", 3);  // replacing keeps the position
  o.set("c", 4);
  EXPECT_EQ(write(o), R"({"b":3,"a":{"z":1,"y":2},"c":4})");
  EXPECT_EQ(write(o, {.sortKeys = true}), R"({"a":{"y":2,"z":1},"b":3,"c":4})");
}

TEST(JSONNumbers, TextSurvivesParseAndWrite) {
  const std::string text =
      R"([1.50,1e3,-0.0,0.1,12345678901234567890123,18446744073709551615,-9223372036854775808,1E-2])";
  EXPECT_EQ(write(parse(text)), text);
  // A negative zero integer keeps its sign wherever it stands.
  for (const std::string zeros : {"-0", "0", " -0 ", "[-0,0,-0]", R"({"a":-0,"b":[0, -0]})", "-0\n"}) {
    std::string compact;
    for (char c : zeros)
      if (c != ' ' && c != '\n') compact += c;
    EXPECT_EQ(write(parse(zeros)), compact) << zeros;
  }
}

TEST(JSONNumbers, FromDoubleIsShortest) {
  struct Case {
    double in;
    std::string want;
  };
  const Case cases[] = {{0.5, "0.5"},
                        {100, "100"},
                        {2.25, "2.25"},
                        {0.1, "0.1"},
                        {1e21, "1e+21"},
                        {1e-7, "1e-7"},
                        {123456789.0, "123456789"},
                        {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(Number::fromDouble(c.in).text(), c.want) << c.in;
}

TEST(JSONNumbers, RejectsTextThatIsNoNumber) {
  for (const char* bad : {"", "01", "1.", ".5", "+1", "1e", "0x10", "NaN", "1 "})
    EXPECT_THROW(Number{bad}, Error) << bad;
  // Beyond a double's range the reader refuses a number, so Number does too;
  // tiny magnitudes and long integers read and stay exact.
  for (const std::string& big : {std::string("1e400"), std::string("-9999E99999800008"), "1" + std::string(400, '0')}) {
    EXPECT_THROW(Number{big}, Error) << big;
    EXPECT_THROW(parse(big), SyntaxError) << big;
  }
  for (const char* fine : {"1e-400", "123456789012345678901234567890", "1.7976931348623157e308"})
    EXPECT_EQ(write(parse(Number{fine}.text())), fine) << fine;
}

TEST(JSONParse, Errors) {
  for (const char* text : {"", "  \n"}) {
    try {
      parse(text);
      ADD_FAILURE() << "no error for empty input";
    } catch (const SyntaxError& e) {
      EXPECT_STREQ(e.what(), "unexpected end of JSON input");
    }
  }
  for (const char* text : {"{", "[1,]", "1 2", "{\"a\" 1}", "tru", "\"\\x\"", "[01]"})
    EXPECT_THROW(parse(text), SyntaxError) << text;
  // A NUL byte is no end of the text: what follows it is not ignored.
  for (std::string_view text :
       {std::string_view("null\0\0\x14", 7), std::string_view("{}\0garbage", 10), std::string_view("[1,\0", 4),
        std::string_view("\0", 1), std::string_view("\"a\0b\"", 5)})
    EXPECT_THROW(parse(text), SyntaxError) << text.size();
}

TEST(JSONParse, DeepNestingIsBoundedAndSafeToTearDown) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // At the limit: parsed, written back and destroyed.
  EXPECT_EQ(write(parse(nested(1000))), nested(1000));
  // Beyond it, however far: refused, and the half-built tree goes quietly.
  for (size_t depth : {1001, 20000, 1000000}) {
    try {
      parse(nested(depth));
      ADD_FAILURE() << depth;
    } catch (const SyntaxError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("exceeded max depth")) << depth;
    }
  }
}

TEST(JSONParse, DuplicateKeysKeepTheLastValue) {
  Value v = parse(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(write(v), R"({"a":3,"b":2})");
}

struct Port {
  int port = 0;
};
void fromJSON(const Value& v, Port& p) { Fields(v, "Port")("port", p.port); }

struct Sample {
  int64_t id = 0;
  std::string name = "unset";
  bool on = false;
  std::optional<bool> ws;
  std::vector<std::string> tags;
  Port nested;
  std::vector<Port> ports;
  double ratio = 0;
  Number price;
  Value raw;
};
void fromJSON(const Value& v, Sample& s) {
  Fields(v, "Sample")("id", s.id)("name", s.name)("on", s.on)("ws", s.ws)("tags", s.tags)("nested", s.nested)(
      "ports", s.ports)("ratio", s.ratio)("price", s.price)("raw", s.raw);
}

TEST(JSONDecode, UnknownKeysIgnoredAbsentKeysLeaveFields) {
  auto s = decodeAs<Sample>(R"({"id":7,"extra":{"deep":[1,2]},"ws":false,"tags":["a","b"],
                               "nested":{"port":22,"x":1},"ratio":0.25,"price":19.90,"raw":{"k":[1.0]}})");
  EXPECT_EQ(s.id, 7);
  EXPECT_EQ(s.name, "unset");
  EXPECT_FALSE(s.on);
  ASSERT_TRUE(s.ws.has_value());
  EXPECT_FALSE(*s.ws);
  EXPECT_EQ(s.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.nested.port, 22);
  EXPECT_DOUBLE_EQ(s.ratio, 0.25);
  EXPECT_EQ(s.price.text(), "19.90");
  EXPECT_EQ(write(s.raw), R"({"k":[1.0]})");
}

TEST(JSONDecode, NullLeavesFieldsEmpty) {
  auto s = decodeAs<Sample>(R"({"id":null,"name":null,"ws":null,"tags":null,"nested":null})");
  EXPECT_EQ(s.id, 0);
  EXPECT_EQ(s.name, "unset");
  EXPECT_FALSE(s.ws.has_value());
  EXPECT_TRUE(s.tags.empty());
  EXPECT_TRUE(decodeAs<std::vector<Sample>>("null").empty());
}

TEST(JSONDecode, WrongTypesNameTheField) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {R"({"id":"5"})", "json: field id of Sample: expected an integer, got string"},
      {R"({"id":1.5})", "json: field id of Sample: expected an integer, got number 1.5"},
      {R"({"id":1e2})", "json: field id of Sample: expected an integer, got number 1e2"},
      {R"({"id":99999999999999999999})",
       "json: field id of Sample: number 99999999999999999999 does not fit in a 64-bit integer"},
      {R"({"on":1})", "json: field on of Sample: expected a boolean, got number 1"},
      {R"({"ws":"yes"})", "json: field ws of Sample: expected a boolean, got string"},
      {R"({"name":true})", "json: field name of Sample: expected a string, got boolean true"},
      {R"({"tags":"a"})", "json: field tags of Sample: expected an array, got string"},
      {R"({"tags":["a",2]})", "json: field tags[1] of Sample: expected a string, got number 2"},
      {R"({"nested":{"port":"22"}})", "json: field nested.port of Sample: expected an integer, got string"},
      {R"({"nested":{"port":70000000000}})",
       "json: field nested.port of Sample: number 70000000000 does not fit in a 32-bit integer"},
      {R"({"ports":[{"port":1},{"port":[]}]})", "json: field ports[1].port of Sample: expected an integer, got array"},
      {R"({"price":"1.00"})", "json: field price of Sample: expected a number, got string"},
      {R"([])", "json: Sample: expected an object, got array"},
  };
  for (const auto& c : cases) {
    try {
      decodeAs<Sample>(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), c.want) << c.text;
    }
  }
  try {
    decodeAs<std::vector<Sample>>(R"([{"id":1},{"id":"x"}])");
    ADD_FAILURE() << "no error for a bad list element";
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), "json: field [1].id of Sample: expected an integer, got string");
  }
}

TEST(JSONDecode, LooseInteger) {
  struct Case {
    const char* text;
    long long want;
  };
  const Case cases[] = {{"17", 17},    {"\"17\"", 17}, {"\"+4\"", 4}, {"\"-3\"", -3},
                        {"-2.9", -2},  {"3.9", 3},     {"1e2", 100},  {"\"1.5\"", 0},
                        {"\" 1\"", 0}, {"\"abc\"", 0}, {"true", 0},   {"null", 0},
                        {"[1]", 0},    {"{}", 0},      {"1e300", 0},  {"\"99999999999999999999\"", 0}};
  for (const auto& c : cases) EXPECT_EQ(looseInteger(parse(c.text)), c.want) << c.text;
}

}  // namespace
}  // namespace dz::json

namespace dz::json {
namespace {

// Objects with very many keys (a platform answer, a .talvostate with many
// targets) parse and search in linear time: 200,000 keys took most of a
// minute with a linear search per key. The bound is generous on purpose.
TEST(JSONObjects, ManyKeysParseAndSearchQuickly) {
  constexpr int kKeys = 200000;
  std::string text = "{";
  for (int i = 0; i < kKeys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += ",\"k7\":\"again\"}";
  const auto start = std::chrono::steady_clock::now();
  Value v = parse(text);
  const Object& o = v.asObject();
  for (int i = 0; i < kKeys; i += 7) ASSERT_NE(o.find("k" + std::to_string(i)), nullptr) << i;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(o.size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(o.find("k7")->asString(), "again");  // a repeated key keeps the last value, in its place
  EXPECT_EQ(o.begin()[7].key, "k7");
  EXPECT_EQ(o.find("k200000"), nullptr);
}

// The index follows every change: set, replace, erase, copy.
TEST(JSONObjects, IndexFollowsChanges) {
  Object o;
  for (int i = 0; i < 40; ++i) o.set("k" + std::to_string(i), i);
  o.set("k3", "three");
  EXPECT_TRUE(o.erase("k0"));
  EXPECT_FALSE(o.erase("k0"));
  Object copy = o;
  copy.set("new", true);
  for (const Object* x : {&o, &copy}) {
    EXPECT_EQ(x->find("k0"), nullptr);
    EXPECT_EQ(x->find("k3")->asString(), "three");
    EXPECT_EQ(x->find("k39")->asNumber().text(), "39");
    EXPECT_EQ(x->begin()->key, "k1");
  }
  EXPECT_EQ(o.find("new"), nullptr);
  EXPECT_TRUE(copy.find("new")->asBool());
  for (int i = 1; i < 40; ++i) EXPECT_TRUE(o.erase("k" + std::to_string(i)));
  EXPECT_TRUE(o.empty());
  o.set("a", 1);
  EXPECT_EQ(o.find("a")->asNumber().text(), "1");
}

}  // namespace
}  // namespace dz::json
