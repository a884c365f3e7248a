#include <gtest/gtest.h>

#include "company/company_data.h"
#include "platform/storage.h"
#include "tests/support/test_support.h"

namespace {

class CompanyAnalysisFile : public ::testing::Test {
 protected:
  void SetUp() override { storage::set_base_dir_for_tests(dir.path()); }
  void write(const std::string& text) { testsupport::write_file(dir / "회사분석.csv", text); }
  testsupport::TempDir dir;
};

const char* kHeader =
    "종목코드,종목명,세부분야,핵심이유,독점력,돈버는구조,성장가능성,재무안정성,총점,판정,핵심위험\r\n";

TEST_F(CompanyAnalysisFile, RowsByCodeWithByteOrderMark) {
  // One row has no code and must not be found under an empty one; the last stops after two of the
  // eleven columns and reads as empty text beyond them.
  write(std::string("\xEF\xBB\xBF") + kHeader +
        "005930,삼성전자,\"메모리·파운드리 반도체, 스마트폰\",첫 설명,,,,,,,\r\n"
        " 000660 ,SK하이닉스,D램,이유,상,판매,,,,,변동\r\n"
        ",이름없음,x,x,,,,,,,\r\n"
        "005930,삼성전자,나중 분야,나중 설명,,,,,,,\r\n"
        "042700,한미반도체\r\n");
  EXPECT_EQ(core::COMPANY_ANALYSIS_PATH(), dir / "회사분석.csv");
  auto s = core::get_company_analysis("005930");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get("종목코드"), "005930");     // the byte-order mark is not part of the first column
  EXPECT_EQ(s->get("세부분야"), "나중 분야");  // a later row replaces an earlier one
  EXPECT_EQ(s->get("핵심이유"), "나중 설명");
  // One field for each header column, in file order, even where the cell is empty.
  ASSERT_EQ(s->fields.size(), 11u);
  EXPECT_EQ(s->fields.front().first, "종목코드");
  EXPECT_EQ(s->fields.back().first, "핵심위험");

  auto h = core::get_company_analysis("000660");  // the code is trimmed
  ASSERT_TRUE(h);
  EXPECT_EQ(h->get("독점력"), "상");
  EXPECT_EQ(h->get("핵심위험"), "변동");
  auto short_row = core::get_company_analysis("042700");
  ASSERT_TRUE(short_row);
  EXPECT_EQ(short_row->get("세부분야"), "");
  EXPECT_FALSE(core::get_company_analysis(""));
  EXPECT_FALSE(core::get_company_analysis("5930"));  // codes compare as text

  // Read once: a change while the program runs is seen after a restart.
  write(std::string(kHeader) + "005930,삼성전자,바뀐 분야,바뀐 설명,,,,,,,\r\n");
  EXPECT_EQ(core::get_company_analysis("005930")->get("세부분야"), "나중 분야");
}

TEST_F(CompanyAnalysisFile, MissingOrBrokenFileIsNoRows) {
  EXPECT_FALSE(core::get_company_analysis("005930"));
  write(std::string(kHeader) + "005930,삼성전자,분야,설명,,,,,,,\r\n");
  EXPECT_FALSE(core::get_company_analysis("005930"));  // the empty cache stays for the run

  core::detail::clear_company_caches();
  // The bytes are not valid UTF-8.
  write(std::string(kHeader) + "005930,\xbb\xef\xc0\xfc,분야,설명\r\n");  // EUC-KR bytes
  EXPECT_FALSE(core::get_company_analysis("005930"));
  core::detail::clear_company_caches();
  write(std::string(kHeader) + "005930,\"삼성전자,분야\r\n");  // ends inside a quote
  EXPECT_FALSE(core::get_company_analysis("005930"));
}

TEST(ShippedCompanyAnalysis, TheFileBesideTheProgramReads) {
  auto s = core::get_company_analysis("005930");
  ASSERT_TRUE(s) << storage::to_utf8(core::COMPANY_ANALYSIS_PATH());
  EXPECT_EQ(s->get("종목명"), "삼성전자");
  EXPECT_FALSE(s->get("핵심이유").empty());
}

}  // namespace
