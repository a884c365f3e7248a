/*
 * Checks that CSV text is read the same way by the whole-file reader and the record-by-record one,
 * and that written text reads back unchanged. Bad input must raise an error that names the file
 * and, where a record is at fault, the line it starts on.
 */
#include "platform/csv.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_support.h"

namespace {

// Gives the message of the error thrown, or an empty string when the text reads without one.
std::string error_of(std::string_view text, std::string_view source = "t.csv") {
  try {
    csv::read_string(text, source);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(Csv, ReadsWhatSpreadsheetsWrite) {
  const std::string text =
      "\xEF\xBB\xBF"
      "종목명 , 종목코드,테마\r\n"
      " 삼성전자 ,005930, 반도체 \r\n"
      "\r\n"
      "\"Apple, Inc.\",AAPL,\"say \"\"hi\"\"\"\r\n"
      "\"두 줄\r\n메모\",000660\n"
      "짧은행\n"
      "  \"  따옴표 앞뒤  \"  ,X,\n";
  const auto t = csv::read_string(text);
  ASSERT_EQ(t.header, (csv::Row{"종목명", "종목코드", "테마"}));
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t.rows[0], (csv::Row{"삼성전자", "005930", "반도체"}));
  EXPECT_EQ(t.rows[1], (csv::Row{"Apple, Inc.", "AAPL", "say \"hi\""}));
  EXPECT_EQ(t.rows[2], (csv::Row{"두 줄\r\n메모", "000660", ""}));
  EXPECT_EQ(t.rows[3], (csv::Row{"짧은행", "", ""}));
  EXPECT_EQ(t.rows[4], (csv::Row{"따옴표 앞뒤", "X", ""}));
  EXPECT_EQ(t.lines, (std::vector<size_t>{2, 4, 5, 7, 8}));
  // Columns by name, whatever their order.
  EXPECT_EQ(t.cell(1, "종목코드"), "AAPL");
  EXPECT_EQ(t.cell(3, "테마"), "");
  // An unknown column and an empty cell both give an empty text; has() tells them apart.
  EXPECT_EQ(t.cell(0, "없는열"), "");
  EXPECT_EQ(t.index_of("테마"), 2u);
  EXPECT_FALSE(t.has("이름"));
}

TEST(Csv, BadFilesGiveAKoreanErrorNamingThem) {
  EXPECT_EQ(error_of("a,b\n\xB0\xA1,1\n", "관심업종.csv"), "'관심업종.csv' 파일이 UTF-8 형식이 아닙니다.");
  EXPECT_EQ(error_of(""), "'t.csv' 파일에 머리글 행이 없습니다.");
  EXPECT_EQ(error_of("\xEF\xBB\xBF\r\n  \n"), "'t.csv' 파일에 머리글 행이 없습니다.");
  EXPECT_EQ(error_of("a,b\n1,\"open\n2,3\n"), "'t.csv' 파일 2행: 따옴표가 닫히지 않았습니다.");

  testsupport::TempDir tmp;
  try {
    csv::read_file(tmp / "없는파일.csv");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("없는파일.csv' 파일을 읽을 수 없습니다."), std::string::npos) << e.what();
  }
}

// Record by record, a file reads as the whole-file reader reads it (short rows are not padded),
// and a record past the limit is an error naming its line.
TEST(Csv, RecordReaderReadsAsTheWholeFileReaderAndCapsTheRecord) {
  testsupport::TempDir tmp;
  // Between them the texts use all three line endings, a line break inside quotes, a last record
  // without a line end and a quote in the middle of a field.
  const std::string texts[] = {
      "\xEF\xBB\xBF"
      "종목명 , 종목코드,테마\r\n 삼성전자 ,005930, 반도체 \r\n\r\n\"Apple, Inc.\",AAPL,\"say \"\"hi\"\"\"\r\n"
      "\"두 줄\r\n메모\",000660\n짧은행\n  \"  따옴표 앞뒤  \"  ,X,\n",
      "a,b\rc,d\r\re,\"f\rg\"",
      "a,b\n1,2,",
      "a\"b,c\n\"x\"\"\",y\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const csv::Table want = csv::read_string(text);
    testsupport::write_file(tmp / "t.csv", text);
    csv::RecordReader in(tmp / "t.csv", 1024);
    csv::Row r;
    ASSERT_TRUE(in.next(r));
    EXPECT_EQ(r, want.header);
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_TRUE(in.next(r)) << i;
      // The record reader gives short rows as they are, so they are padded to the header's width
      // before comparing. max keeps a longer row from being cut.
      r.resize(std::max(r.size(), want.header.size()));
      EXPECT_EQ(r, want.rows[i]);
      EXPECT_EQ(in.line(), want.lines[i]);
    }
    EXPECT_FALSE(in.next(r));
  }

  struct Bad {
    std::string text;
    const char* error;
  };
  const Bad bad[] = {
      {"a,b\n1,2\n" + std::string(2000, ',') + "\n", "3행: 한 행이 너무 깁니다 (1024바이트 넘게 이어짐)"},
      {"a,b\n\"" + std::string(2000, '\n') + "\"\n", "2행: 한 행이 너무 깁니다"},
      {"a,b\n1,\"open\n2,3\n", "2행: 따옴표가 닫히지 않았습니다."},
      {"a,b\n\xB0\xA1,1\n", "2행: UTF-8 형식이 아닙니다."},
  };
  for (const Bad& b : bad) {
    testsupport::write_file(tmp / "bad.csv", b.text);
    csv::RecordReader in(tmp / "bad.csv", 1024);
    csv::Row r;
    try {
      // The body is empty because next() itself throws at the bad record; reaching the end of the
      // file is the failure.
      while (in.next(r)) {
      }
      ADD_FAILURE() << b.error;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("bad.csv' 파일 " + std::string(b.error)), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(csv::RecordReader(tmp / "없는파일.csv", 1024), std::runtime_error);
}

TEST(Csv, WritesAndReadsBack) {
  const csv::Row header{"종목코드", "종목명", "메모"};
  const std::vector<csv::Row> rows{{"005930", "삼성전자", "a,b"}, {"AAPL", "Apple", "say \"hi\"\nnext"}, {"", "", ""}};
  const std::string text = csv::write_string(header, rows, true);
  EXPECT_EQ(
      text,
      "\xEF\xBB\xBF종목코드,종목명,메모\r\n005930,삼성전자,\"a,b\"\r\nAAPL,Apple,\"say \"\"hi\"\"\nnext\"\r\n,,\r\n");
  // In a single column an empty value is written as a pair of quotes. A bare line end would be
  // skipped as a blank line on reading, and the row would be lost.
  EXPECT_EQ(csv::write_string({"x"}, {{""}, {"y"}}), "x\r\n\"\"\r\ny\r\n");

  testsupport::TempDir tmp;
  csv::write_file(tmp / "보유종목.csv", header, rows, true);
  const auto back = csv::read_file(tmp / "보유종목.csv");
  EXPECT_EQ(back.header, header);
  EXPECT_EQ(back.rows, rows);
  EXPECT_EQ(csv::read_string(csv::write_string({"x"}, {{""}, {"y"}})).size(), 2u);
}

}  // namespace
