// The stock list files: the exact bytes written, reading what spreadsheets and hands leave
// behind, and appending without duplicates or damage.
#include "holdings/stock_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using holdings::StockRow;
using testsupport::read_file;
using testsupport::write_file;

// The three bytes of the UTF-8 byte order mark. HEADER is built from this string and must stay
// below it, because objects at namespace scope in one file are initialised in the order they are
// defined.
const std::string BOM = "\xEF\xBB\xBF";
const std::string HEADER = BOM + "종목코드,종목명\r\n";

TEST(StockLists, AMissingFileIsCreatedWithTheHeaderAloneInANewFolder) {
  testsupport::TempDir dir;
  const fs::path path = dir / "라온마루/주식프로그램/관심종목.csv";
  // Loading has a side effect here: nothing in the test creates the two nested folders or the
  // file, so the load itself must make them and still return no rows.
  EXPECT_TRUE(holdings::_load_stock_csv(path).empty());
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(read_file(path), HEADER);
}

TEST(StockLists, WritesBomCrlfAndSpreadsheetQuotingAndReadsItBack) {
  testsupport::TempDir dir;
  const fs::path path = dir / "보유종목.csv";
  // Each row after the first tries one quoting case: a comma, quotes inside the name, a line break
  // inside the name, and an empty name.
  const std::vector<StockRow> rows = {
      {"005930", "삼성전자"}, {"AAPL", "Apple, Inc."}, {"0126Z0", "이름에 \"따옴표\""},
      {"BRK.B", "줄\n바꿈"},  {"000660", ""},
  };
  holdings::_write_stock_csv(path, rows);
  // Only cells holding a comma, a quote or a line break are quoted, and inner quotes are doubled.
  // The break within a name stays a bare LF while rows end in CRLF.
  EXPECT_EQ(read_file(path), HEADER +
                                 "005930,삼성전자\r\n"
                                 "AAPL,\"Apple, Inc.\"\r\n"
                                 "0126Z0,\"이름에 \"\"따옴표\"\"\"\r\n"
                                 "BRK.B,\"줄\n바꿈\"\r\n"
                                 "000660,\r\n");
  EXPECT_EQ(holdings::_load_stock_csv(path), rows);
  // Nothing but the file is left in the folder (the temporary file was renamed over it).
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // Writing replaces the whole file, so an empty list removes the five rows and leaves the header.
  holdings::_write_stock_csv(path, {});
  EXPECT_EQ(read_file(path), HEADER);
}

TEST(StockLists, ReadsFilesWrittenElsewhere) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<StockRow> expected;
  };
  // Columns are found by their trimmed header text, not by position. In the second case the row
  // "b,,코드없음" is dropped for its empty code, while "c,AAPL" has no third cell and is kept with an
  // empty name.
  const Case cases[] = {
      {"spreadsheet without BOM, columns swapped, LF",
       "종목명,종목코드\n삼성전자,005930\n\"카카오, 주\",035720\n",
       {{"005930", "삼성전자"}, {"035720", "카카오, 주"}}},
      {"extra columns, blanks around cells, short row, empty code, blank line",
       BOM + "메모, 종목코드 ,종목명\r\n a , 005930 ,  삼성전자 \r\n\r\nb,,코드없음\r\nc,AAPL\r\n",
       {{"005930", "삼성전자"}, {"AAPL", ""}}},
      {"the same code twice is kept as it stands",
       HEADER + "005930,삼성전자\r\n005930,삼성전자\r\n",
       {{"005930", "삼성전자"}, {"005930", "삼성전자"}}},
      {"a code column alone", "종목코드\r\n005930\r\n", {{"005930", ""}}},
      {"an empty file", "", {}},
      {"a BOM alone", BOM, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const fs::path path = dir / "관심종목.csv";
    write_file(path, c.bytes);
    EXPECT_EQ(holdings::_load_stock_csv(path), c.expected);
    // Compared as bytes, so adding a BOM or changing LF to CRLF during a load would fail too.
    EXPECT_EQ(read_file(path), c.bytes) << "reading must not rewrite the file";
  }
}

TEST(StockLists, AFileItCannotUnderstandIsAnErrorAndIsNeverOverwritten) {
  const std::string bad[] = {
      "code,name\r\n005930,삼성전자\r\n",             // no 종목코드 column
      "종목코드,종목명\r\n005930,\xBB\xEF\r\n",       // not UTF-8 (a file saved in another encoding)
      "종목코드,종목명\r\n005930,\"열린 따옴표\r\n",  // quote never closed
  };
  for (const auto& bytes : bad) {
    SCOPED_TRACE(bytes);
    testsupport::TempDir dir;
    const fs::path path = dir / "관심종목.csv";
    write_file(path, bytes);
    EXPECT_THROW(holdings::_load_stock_csv(path), std::runtime_error);
    // Appending has to read the existing rows first, so the same error stops it before anything is
    // written.
    EXPECT_THROW(holdings::_append_stock_csv(path, "000660", "SK하이닉스"), std::runtime_error);
    EXPECT_EQ(read_file(path), bytes);
  }
}

TEST(StockLists, AppendAddsAtTheEndOnceAndLeavesTheFileAloneTheSecondTime) {
  testsupport::TempDir dir;
  const fs::path path = dir / "관심종목.csv";
  EXPECT_TRUE(holdings::_append_stock_csv(path, "005930", "삼성전자"));  // creates the file
  EXPECT_TRUE(holdings::_append_stock_csv(path, "AAPL", "Apple, Inc."));
  const std::string before = read_file(path);
  EXPECT_EQ(before, HEADER + "005930,삼성전자\r\nAAPL,\"Apple, Inc.\"\r\n");
  // Rewriting identical rows would pass the byte comparison below; the time of the last write
  // shows that no write took place.
  const auto mtime = fs::last_write_time(path);

  // The code alone decides what is a duplicate: the new name is neither added nor put in place of
  // the old one.
  EXPECT_FALSE(holdings::_append_stock_csv(path, "AAPL", "다른 이름"));
  EXPECT_FALSE(holdings::_append_stock_csv(path, " 005930 ", "삼성전자"));  // read back trimmed, so the same code
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(fs::last_write_time(path), mtime);

  // Codes are compared as text: a dropped leading zero is another code.
  EXPECT_TRUE(holdings::_append_stock_csv(path, "5930", "삼성전자"));
  EXPECT_EQ(holdings::_load_stock_csv(path),
            (std::vector<StockRow>{{"005930", "삼성전자"}, {"AAPL", "Apple, Inc."}, {"5930", "삼성전자"}}));
}

TEST(StockLists, AppendKeepsRowsOfAHandEditedFileAndRejectsAnEmptyCode) {
  testsupport::TempDir dir;
  const fs::path path = dir / "보유종목.csv";
  write_file(path, "종목명,종목코드\n삼성전자,005930\n");
  // Blanks are trimmed before the check, so "  " counts as empty. The exception type differs from
  // the one for an unreadable file.
  EXPECT_THROW(holdings::_append_stock_csv(path, "  ", "이름만"), std::invalid_argument);
  EXPECT_EQ(read_file(path), "종목명,종목코드\n삼성전자,005930\n");
  EXPECT_TRUE(holdings::_append_stock_csv(path, "000660", "SK하이닉스"));
  // A successful append rewrites the file in the standard form: BOM, code column first, CRLF, with
  // the old row kept ahead of the new one.
  EXPECT_EQ(read_file(path), HEADER + "005930,삼성전자\r\n000660,SK하이닉스\r\n");
}

}  // namespace
