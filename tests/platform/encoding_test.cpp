#include "platform/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const std::string SAMSUNG_CP949 = "\xbb\xef\xbc\xba\xc0\xfc\xc0\xda";  // 삼성전자

TEST(Encoding, DecodesEucKrAndItsCp949Extensions) {
  EXPECT_EQ(encoding::euckr_to_utf8(SAMSUNG_CP949), "삼성전자");
  EXPECT_EQ(encoding::euckr_to_utf8("KODEX 200 " + SAMSUNG_CP949), "KODEX 200 삼성전자");
  // 똠 lies outside plain EUC-KR (KS X 1001) and only CP949 has it.
  EXPECT_EQ(encoding::euckr_to_utf8("\x8c\x63"), "똠");
  EXPECT_EQ(encoding::euckr_to_utf8(""), "");
}

TEST(Encoding, BrokenBytesBecomeReplacementCharactersAndDecodingGoesOn) {
  // A lone lead byte in the middle and a lead byte cut off at the end.
  std::string bytes = SAMSUNG_CP949.substr(0, 4) + "\xff" + SAMSUNG_CP949.substr(4) + "\xbb";
  std::string out = encoding::euckr_to_utf8(bytes);
  EXPECT_EQ(out, "삼성\xEF\xBF\xBD전자\xEF\xBF\xBD");
}

TEST(Encoding, ConvertsByCharsetName) {
  struct Case {
    std::string charset;
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"EUC-KR", SAMSUNG_CP949, "삼성전자"},
      {"cp949", SAMSUNG_CP949, "삼성전자"},
      {"ks_c_5601-1987", SAMSUNG_CP949, "삼성전자"},
      {"x-windows-949", SAMSUNG_CP949, "삼성전자"},
      {"UTF-8", "삼성전자", "삼성전자"},
      {"", "삼성전자", "삼성전자"},
      {"iso-8859-1", "caf\xe9", "café"},
      {"no-such-charset", "\xbb\xef", "\xbb\xef"},  // unknown: bytes unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(encoding::to_utf8(c.bytes, c.charset), c.want) << c.charset;
}

TEST(Encoding, CharsetFromContentType) {
  const std::pair<const char*, const char*> cases[] = {
      {"text/plain; charset=EUC-KR", "euc-kr"},
      {"application/json;charset=utf-8", "utf-8"},
      {"text/html; charset=\"ks_c_5601-1987\"", "ks_c_5601-1987"},
      {"text/html;Charset = UTF-8 ; foo=bar", "utf-8"},
      {"application/json", ""},
      {"", ""},
  };
  for (const auto& [ct, want] : cases) EXPECT_EQ(encoding::charset_from_content_type(ct), want) << ct;
}

TEST(Encoding, CharsetFromMarkup) {
  const std::pair<const char*, const char*> cases[] = {
      {"<?xml version=\"1.0\" encoding=\"EUC-KR\" ?><protocol>", "euc-kr"},
      {"<html><head><meta charset=\"utf-8\"></head>", "utf-8"},
      {"<html><head><META http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\"></head>", "euc-kr"},
      {"<html><head><title>x</title></head>", ""},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(encoding::charset_from_markup(doc), want) << doc;
}

TEST(Encoding, RecognisesUtf8) {
  EXPECT_TRUE(encoding::is_utf8("삼성전자 ABC"));
  EXPECT_TRUE(encoding::is_utf8(""));
  EXPECT_FALSE(encoding::is_utf8(SAMSUNG_CP949));
  EXPECT_FALSE(encoding::is_utf8("\xEC\x82"));      // cut short
  EXPECT_FALSE(encoding::is_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(encoding::is_utf8("\xED\xA0\x80"));  // surrogate
  // The same anywhere in a long ASCII text, whatever the place in it: at the end too.
  for (size_t at = 0; at < 20; ++at)
    for (const auto& [piece, utf8] : std::vector<std::pair<std::string, bool>>{
             {"삼", true}, {"\xEC\x82", false}, {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\x80", false}}) {
      const std::string ascii(at, 'a');
      EXPECT_EQ(encoding::is_utf8(ascii + piece + ascii), utf8) << at << " " << piece;
      EXPECT_EQ(encoding::is_utf8(ascii + piece), utf8) << at << " " << piece;
    }
}

}  // namespace

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/env.h"

namespace {

// The Windows tests run once per code page (scripts/windows/test.sh names it in RAON_EXPECT_ACP):
// nothing above may depend on it.
TEST(WindowsCodePage, IsTheOneTheRunAskedFor) {
  const auto want = env::get("RAON_EXPECT_ACP");
  if (!want) GTEST_SKIP() << "RAON_EXPECT_ACP not set";
  EXPECT_EQ(std::to_string(GetACP()), *want);
}

}  // namespace
#endif
