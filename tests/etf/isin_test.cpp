// ISO 6166 check digits and the ISIN of Korean listing codes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "etf/etf_analysis.h"

namespace {

TEST(Isin, KoreanCodes) {
  struct Case {
    const char* code;
    const char* isin;
  };
  const Case cases[] = {
      {"005930", "KR7005930003"},
      {"069500", "KR7069500007"},
      // Letters count as two digits (Z = 35, K = 20) in the check digit; the payload stays as it is.
      {"0126Z0", "KR70126Z0002"},
      {"00680K", "KR700680K001"},
      {"0126z0", "KR70126Z0002"},  // lower case is taken in upper case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(etf_analysis::krx_isin(c.code), c.isin);
  }
}

TEST(Isin, CheckDigitsOfPublishedIsins) {
  // Real ISINs from other markets: letters in several positions, both parities of length.
  struct Case {
    const char* payload;
    int digit;
  };
  const Case cases[] = {
      {"US037833100", 5},                      // Apple
      {"AU0000XVGZA", 3}, {"GB000263494", 6},  // BAE Systems
      {"KR700593000", 3}, {"us037833100", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(etf_analysis::_isin_check_digit(c.payload), c.digit);
  }
}

TEST(Isin, CodesAndPayloadsOfTheWrongShapeAreRefused) {
  for (const char* code : {"", "05930", "0059300", "00593!", "005 30", "삼성전"}) {
    SCOPED_TRACE(code);
    EXPECT_THROW(etf_analysis::krx_isin(code), std::invalid_argument);
  }
  for (const char* payload : {"KR70059300", "KR7005930000", "KR70059300-"}) {
    SCOPED_TRACE(payload);
    EXPECT_THROW(etf_analysis::_isin_check_digit(payload), std::invalid_argument);
  }
}

}  // namespace
