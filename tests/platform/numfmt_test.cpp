/*
 * Runs the number formatter over tables of value, spec and wanted text, covering rounding,
 * grouping, signs and percentages. It also checks that malformed specs throw and that plain text
 * of a double keeps a decimal part or an exponent.
 */
#include "platform/numfmt.h"

#include <gtest/gtest.h>

#include <cmath>

// Values exactly halfway go to the even neighbour: 72.5 gives 72 but 73.5 gives 74, and 0.125 as a
// percentage is 12.5, so 12. A negative value keeps its sign even when it rounds to zero, hence
// "-0".
TEST(NumFmt, FormatsByTheNotation) {
  struct Case {
    double v;
    const char* spec;
    const char* want;
  } cases[] = {
      {72.5, ".0f", "72"},          {73.5, ".0f", "74"},        {68.25, ".1f", "68.2"},
      {71500.4, ",.0f", "71,500"},  {189.456, ",.2f", "189.46"}, {1234567.891, ",.2f", "1,234,567.89"},
      {-15000, ",.0f", "-15,000"},  {3.14159, "+.1f", "+3.1"},   {-3.14159, "+.1f", "-3.1"},
      {12345, "+,.0f", "+12,345"},  {0.125, ".0%", "12%"},       {0.5, ".0%", "50%"},
      {0.0, "+.1f", "+0.0"},        {999.5, ",.0f", "1,000"},    {-0.4, ".0f", "-0"},
      {1234.5, ",d", "1,234"},
  };
  for (const auto& c : cases) EXPECT_EQ(numfmt::format(c.v, c.spec), c.want) << c.v << " " << c.spec;
}

TEST(NumFmt, RejectsSpecsOutsideTheGrammar) {
  EXPECT_THROW(numfmt::format(1.0, ".f"), std::invalid_argument);
  EXPECT_THROW(numfmt::format(1.0, "x"), std::invalid_argument);
  EXPECT_THROW(numfmt::format(1.0, ".2fz"), std::invalid_argument);
}

TEST(NumFmt, PlainTextOfADouble) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{71500.0, "71500.0"}, {3.5, "3.5"},     {0.1, "0.1"},     {1e-5, "1e-05"},
               {1e16, "1e+16"},      {-2.25, "-2.25"}, {0.0001, "0.0001"}, {123456789012345.0, "123456789012345.0"}};
  for (const auto& c : cases) EXPECT_EQ(numfmt::plain(c.v), c.want);
  EXPECT_EQ(numfmt::plain(std::nan("")), "nan");
}
