/*
 * Checks how the text of a code decides its market, and how that market decides the way a price is
 * written; large amounts in won and dollars are checked beside it.
 */
#include "model/stock_code.h"

#include <gtest/gtest.h>

#include "model/price_table.h"
#include "platform/numfmt.h"

using core::NaN;

namespace {

TEST(StockCode, IsKrxCode) {
  // Only six digits make a Korean code: a letter, a space or another length does not.
  struct Case {
    const char* code;
    bool want;
  } cases[] = {{"005930", true}, {"069500", true},  {"5930", false}, {"0059300", false},
               {"AAPL", false},  {"0001A0", false}, {"", false},     {"00593 ", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(core::is_krx_code(c.code), c.want) << c.code;
    // The value reads the market once and keeps the text as given.
    const core::StockCode code(c.code);
    EXPECT_EQ(code.is_krx(), c.want) << c.code;
    // There is no third market, so even an empty text counts as US.
    EXPECT_EQ(code.market(), c.want ? core::Market::Krx : core::Market::Us) << c.code;
    EXPECT_EQ(code.text(), c.code);
  }
}

TEST(StockCode, Formatters) {
  EXPECT_EQ(core::format_price("005930", 71500.4), "71,500원");
  EXPECT_EQ(core::format_price("005930", 0), "0원");
  EXPECT_EQ(core::format_price("AAPL", 189.456), "$189.46");
  EXPECT_EQ(core::format_price("AAPL", 1234.5), "$1,234.50");
  EXPECT_EQ(core::format_price("005930", NaN), "-");
  EXPECT_EQ(core::format_price("AAPL", NaN), "-");
  for (const char* text : {"005930", "AAPL", "0001A0"})
    for (double v : {71500.4, 0.0, 189.456, 1234.5, -3.0, NaN})
      EXPECT_EQ(core::StockCode(text).format_price(v), core::format_price(text, v)) << text << " " << v;

  // The amounts for won are in units of 억, and 10,000 of them make 1조. The unit is chosen before
  // rounding: 9999.6 stays below the limit and gives 10,000억원, while 10000 gives 1.0조원. Dollars
  // behave alike at a billion, where 999999999.6 is still written out in full.
  struct Case {
    double v;
    const char* won;
    const char* usd;
  } cases[] = {
      {12345.6, "1.2조원", "$12,346"},
      {5321.4, "5,321억원", "$5,321"},
      {-15000, "-1.5조원", "$-15,000"},
      {9999.6, "10,000억원", "$10,000"},
      {10000, "1.0조원", "$10,000"},
      {2.5e9, "250,000.0조원", "$2.50B"},
      {123456789, "12,345.7조원", "$123,456,789"},
      {999999999.6, "100,000.0조원", "$1,000,000,000"},
      {-1.5e9, "-150,000.0조원", "$-1.50B"},
      {NaN, "-", "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numfmt::_fmt_won(c.v), c.won) << c.v;
    EXPECT_EQ(numfmt::_fmt_usd(c.v), c.usd) << c.v;
  }
}

}  // namespace
