#include "cli/int_arg.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace dz::cli {
namespace {

TEST(ParseInteger, FormsAndFailures) {
  struct Case {
    const char* text;
    IntText form;
    IntParse want;
    long long value;
  };
  const Case cases[] = {
      {"42", IntText::SignedOrPlus, IntParse::Ok, 42},
      {"+42", IntText::SignedOrPlus, IntParse::Ok, 42},
      {"-7", IntText::SignedOrPlus, IntParse::Ok, -7},
      {"", IntText::SignedOrPlus, IntParse::NotInteger, 0},
      {"+", IntText::SignedOrPlus, IntParse::NotInteger, 0},
      {"12x", IntText::SignedOrPlus, IntParse::NotInteger, 0},
      {" 1", IntText::SignedOrPlus, IntParse::NotInteger, 0},
      {"99999999999999999999", IntText::SignedOrPlus, IntParse::OutOfRange, 0},
      {"42", IntText::DigitsOnly, IntParse::Ok, 42},
      {"+42", IntText::DigitsOnly, IntParse::NotInteger, 0},
      {"-1", IntText::DigitsOnly, IntParse::NotInteger, 0},
      {"", IntText::DigitsOnly, IntParse::NotInteger, 0},
      {"99999999999999999999", IntText::DigitsOnly, IntParse::OutOfRange, 0},
  };
  for (const auto& c : cases) {
    long long n = 0;
    EXPECT_EQ(parseInteger(c.text, c.form, n), c.want) << c.text;
    if (c.want == IntParse::Ok) {
      EXPECT_EQ(n, c.value) << c.text;
    }
  }
}

TEST(ParseIntArg, BelowMinimumOrNotIntegerGivesTheMessage) {
  EXPECT_EQ(parseIntArg("+3", 1, "bad"), 3);
  EXPECT_EQ(parseIntArg("0", 0, "bad"), 0);
  for (const char* text : {"0", "-2", "x", ""}) {
    try {
      parseIntArg(text, 1, "profile ID must be a positive integer");
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "profile ID must be a positive integer");
    }
  }
  EXPECT_THROW(parseIntArg("+3", 1, "bad", IntText::DigitsOnly), Error);
}

}  // namespace
}  // namespace dz::cli
