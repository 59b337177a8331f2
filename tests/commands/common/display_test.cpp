/*
 * Checks by exact comparison the strings that four display helpers build from plain values: a
 * company label, a length-limited domain list, a domain string split and rejoined, and a command
 * line with its target. The helpers are called directly, so the cases share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include "commands/common/display.hpp"

namespace dz::commands {
namespace {

TEST(CompanyLabel, PrefersNameThenEmailThenId) {
  EXPECT_EQ(companyLabel(7, "Acme", "a@x"), "Acme (7)");
  EXPECT_EQ(companyLabel(0, "Acme", "a@x"), "Acme");
  EXPECT_EQ(companyLabel(7, "", "a@x"), "a@x (7)");
  EXPECT_EQ(companyLabel(0, "", "a@x"), "a@x");
  EXPECT_EQ(companyLabel(0, "", ""), "0");
  EXPECT_EQ(companyLabel(9, "", ""), "9");
}

TEST(FormatDomains, FitsEightyBytes) {
  // 46 letters and ".com" make 50 bytes. Two of them joined by ", " would take 102, so the list is
  // cut after the first whole name and two dots mark the cut.
  std::string fifty(46, 'a');
  fifty += ".com";
  EXPECT_EQ(formatDomains({}), "");
  EXPECT_EQ(formatDomains({"a.com", "b.com"}), "a.com, b.com");
  EXPECT_EQ(formatDomains({fifty, fifty}), fifty + "..");
  std::string huge(100, 'x');
  // A lone name that is too long has no boundary to cut at, so it is cut inside: 78 bytes plus the
  // two dots make 80.
  EXPECT_EQ(formatDomains({huge}), huge.substr(0, 78) + "..");
  // Exactly 80 bytes joined is kept whole.
  std::string a(39, 'a'), b(39, 'b');
  EXPECT_EQ(formatDomains({a, b}), a + ", " + b);
}

TEST(FormatDomainString, SplitsOnBlanksAndCommas) {
  EXPECT_EQ(formatDomainString("a.com, b.com\n"), "a.com, b.com");
  // With no name between the separators, the input comes back unchanged instead of as an empty
  // string.
  EXPECT_EQ(formatDomainString(" , ,  "), " , ,  ");
  EXPECT_EQ(formatDomainString("a.com\tb.com"), "a.com, b.com");
}

TEST(CommandWithTarget, QuotesOnlyWhenNeeded) {
  EXPECT_EQ(commandWithTarget("dorezuze stacks push", "my env"), "dorezuze stacks push --target \"my env\"");
  EXPECT_EQ(commandWithTarget("dorezuze stacks push", " staging "), "dorezuze stacks push --target staging");
  EXPECT_EQ(commandWithTarget("dorezuze stacks push", "   "), "dorezuze stacks push");
  EXPECT_EQ(commandWithTarget("x", "it's"), "x --target \"it's\"");
  EXPECT_EQ(commandWithTarget("x", "a\"b"), "x --target \"a\\\"b\"");
}

}  // namespace
}  // namespace dz::commands
