/*
 * Checks UTF-8 validation, lower-casing, counting, trimming and ordering on Korean, Latin, Greek
 * and malformed text. Apart from validation, the functions must cope with bad bytes without
 * failing.
 */
#include "platform/utf8text.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Text, Validity) {
  struct Case {
    std::string s;
    bool valid;
  } cases[] = {
      {"", true},
      {"삼성전자 AAPL", true},
      {"\xF0\x9F\x9B\xA0", true},   // 🛠
      {"\xEF\xBB\xBF", true},       // BOM
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xEC\x82", false},          // cut short
      {"\xB0\xA1", false},          // EUC-KR 가
      {"abc\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8text::is_valid(c.s), c.valid) << c.s;
}

TEST(Utf8Text, LowerCaseLengthAndTrim) {
  EXPECT_EQ(utf8text::to_lower("AAPL Inc. 삼성전자 ÄÖÜ ΑΒΓ Ⅻ"), "aapl inc. 삼성전자 äöü αβγ ⅻ");
  // A byte that is not valid UTF-8 passes through unchanged, and the letters around it are still
  // converted. In length() such a byte counts as one character, so "a\xFF" has 2.
  EXPECT_EQ(utf8text::to_lower("A\xFFZ"), "a\xFFz");
  EXPECT_EQ(utf8text::length("삼성전자"), 4u);
  EXPECT_EQ(utf8text::length("AAPL"), 4u);
  EXPECT_EQ(utf8text::length("a\xFF"), 2u);
  // The ideographic space U+3000 and the no-break space U+00A0 are trimmed like ASCII blanks, but
  // the space between the words stays.
  EXPECT_EQ(utf8text::trim(" \t\u3000삼성 전자\u00a0\r\n"), "삼성 전자");
  EXPECT_EQ(utf8text::trim(" \u3000 "), "");
  EXPECT_EQ(utf8text::trim("x"), "x");
}

// UTF-16 order would put U+1F6E0 first, because its leading surrogate 0xD83D is below 0xFFFD. A
// prefix sorts before the longer text, and the stray byte 0xFF sorts after even the highest code
// point.
TEST(Utf8Text, OrdersByCodePoints) {
  EXPECT_LT(utf8text::compare("Z", "a"), 0);
  EXPECT_LT(utf8text::compare("\uFFFD", "\U0001F6E0"), 0);  // U+FFFD before U+1F6E0
  EXPECT_LT(utf8text::compare("가", "가나"), 0);
  EXPECT_EQ(utf8text::compare("반도체", "반도체"), 0);
  EXPECT_GT(utf8text::compare("\xFF", "\U0010FFFF"), 0);
  EXPECT_TRUE(utf8text::less("005930", "AAPL"));
}

}  // namespace
