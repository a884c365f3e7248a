#include "market_data/csv_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/support/test_support.h"

using core::make_date;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const market_data::Error& e) {
    return e.what();
  }
  return "";
}

TEST(CsvSource, DailyBarsBetweenTwoDates) {
  TempDir tmp;
  write_file(tmp / "005930.csv",
             "\xEF\xBB\xBF"
             "date,OPEN,high,Low,close,volume,Change\r\n"
             "2024-01-04,3,3,3,3,300,0.1\r\n"
             "2024-01-02,1,1.5,0.5,1,,-0.2\r\n"
             "2024-01-03 00:00:00,2,abc,2,2,200,\r\n"
             "2024-01-05,5,5,5,5,500,0.3\r\n");
  market_data::CsvSource src(tmp.path());
  const auto b = src.daily("005930", make_date(2024, 1, 2), make_date(2024, 1, 4));
  ASSERT_EQ(b.dates, (std::vector<core::Date>{make_date(2024, 1, 2), make_date(2024, 1, 3), make_date(2024, 1, 4)}));
  ASSERT_EQ(b.columns.size(), 6u);
  EXPECT_EQ(b.columns[0].first, "OPEN");
  EXPECT_EQ(b.columns[0].second, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(b.columns[5].first, "Change");
  const auto& high = b.columns[1].second;
  EXPECT_EQ(high[0], 1.5);
  EXPECT_TRUE(std::isnan(high[1]));                 // "abc"
  EXPECT_TRUE(std::isnan(b.columns[4].second[0]));  // empty volume

  // Unknown codes, and codes that would leave the folder, have no bars.
  write_file(tmp / "secret.csv", "Date,Close\n2024-01-02,1\n");
  market_data::CsvSource inner(tmp / "bars");
  EXPECT_TRUE(src.daily("999999", make_date(2000, 1, 1), make_date(2030, 1, 1)).empty());
  EXPECT_TRUE(inner.daily("../secret", make_date(2000, 1, 1), make_date(2030, 1, 1)).empty());
  EXPECT_TRUE(inner.daily("..", make_date(2000, 1, 1), make_date(2030, 1, 1)).empty());
}

TEST(CsvSource, DamagedBarsFilesNameTheFileAndLine) {
  TempDir tmp;
  const auto bad_date = tmp / "AAPL.csv";
  write_file(bad_date, "Date,Close\n2024-01-02,1\n\n2024-02-30,2\n");
  EXPECT_EQ(error_of([&] { market_data::read_bars_csv(bad_date); }),
            "'" + bad_date.string() + "' 파일 4행: 날짜를 읽을 수 없습니다: '2024-02-30'");
  market_data::CsvSource src(tmp.path());
  EXPECT_THROW(src.daily("AAPL", make_date(2024, 1, 1), make_date(2024, 1, 1)), market_data::Error);

  write_file(tmp / "MSFT.csv", "When,Close\n2024-01-02,1\n");
  EXPECT_NE(error_of([&] { market_data::read_bars_csv(tmp / "MSFT.csv"); }).find("Date 열이 없습니다"),
            std::string::npos);
  EXPECT_NE(error_of([&] { market_data::read_bars_csv(tmp / "none.csv"); }).find("읽을 수 없습니다"),
            std::string::npos);
}

// Rows without a usable price are left out, and of rows of one date the last in the file is
// kept; both are counted.
TEST(CsvSource, UnusableRowsAreDroppedAndDuplicateDatesMerged) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::string text;
    std::vector<double> closes;  // of the bars kept, oldest first
    size_t dropped, merged;
  };
  const Case cases[] = {
      {"no price columns", "Date\n2024-01-02\n2024-01-03\n", {}, 2, 0},
      {"no close column", "Date,Open,Volume\n2024-01-02,1,100\n", {}, 1, 0},
      {"zero, negative, infinite and missing closes",
       "Date,Close\n2024-01-02,0\n2024-01-03,-5\n2024-01-04,inf\n2024-01-05,\n2024-01-08,nan\n2024-01-09,-inf\n",
       {},
       6,
       0},
      {"a bad open, high or low drops its row too",
       "Date,Open,High,Low,Close\n2024-01-02,0,2,1,1\n2024-01-03,2,inf,1,2\n2024-01-04,3,3,-1,3\n"
       "2024-01-05,,,,4\n2024-01-08,5,5,5,5\n",
       {4, 5},
       3,
       0},
      {"the last row of a date wins",
       "Date,Close\n2024-01-03,30\n2024-01-02,20\n2024-01-03,31\n2024-01-03 15:30:00,32\n2024-01-02,21\n"
       "2024-01-04,0\n2024-01-04,40\n",
       {21, 32, 40},
       1,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(tmp / "b.csv", c.text);
    market_data::BarsCsvNotes notes{99, 99};
    const auto b = market_data::read_bars_csv(tmp / "b.csv", &notes);
    EXPECT_EQ(notes.dropped, c.dropped);
    EXPECT_EQ(notes.merged, c.merged);
    ASSERT_EQ(b.dates.size(), c.closes.size());
    for (const auto& [name, values] : b.columns) {
      if (name == "Close") {
        EXPECT_EQ(values, c.closes);
      }
    }
  }
}

TEST(CsvSource, LongLineIsAnErrorNamingItsLine) {
  TempDir tmp;
  write_file(tmp / "wide.csv",
             "Date,Close\n2024-01-02,1\n" + std::string(market_data::BARS_MAX_LINE_BYTES + 1, ',') + "\n");
  EXPECT_NE(error_of([&] { market_data::read_bars_csv(tmp / "wide.csv"); }).find("파일 3행: 한 행이 너무 깁니다"),
            std::string::npos);
  // A header of nothing but commas is no bars file either.
  write_file(tmp / "commas.csv", std::string(20 * market_data::BARS_MAX_LINE_BYTES, ','));
  EXPECT_NE(error_of([&] { market_data::read_bars_csv(tmp / "commas.csv"); }).find("파일 1행: 한 행이 너무 깁니다"),
            std::string::npos);
  // A line of exactly the limit is read.
  write_file(tmp / "edge.csv",
             "Date,Close,Note\n2024-01-02,1," + std::string(market_data::BARS_MAX_LINE_BYTES - 13, 'x') + "\n");
  EXPECT_EQ(market_data::read_bars_csv(tmp / "edge.csv").dates.size(), 1u);
}

TEST(CsvSource, ListingsByMarketName) {
  EXPECT_EQ(market_data::CsvSource::listing_file_name("KRX"), "listing_KRX.csv");
  EXPECT_EQ(market_data::CsvSource::listing_file_name("ETF/KR"), "listing_ETF_KR.csv");
  EXPECT_EQ(market_data::CsvSource::listing_file_name("S&P500"), "listing_SP500.csv");

  TempDir tmp;
  write_file(tmp / "listing_ETF_KR.csv", "Symbol,Name,Category\n069500,KODEX 200,1\n\"360750\",\"TIGER 미국S&P500\"\n");
  market_data::CsvSource src(tmp.path());
  const auto t = src.listing("ETF/KR");
  EXPECT_EQ(t.columns, (std::vector<std::string>{"Symbol", "Name", "Category"}));
  EXPECT_EQ(t.rows,
            (std::vector<std::vector<std::string>>{{"069500", "KODEX 200", "1"}, {"360750", "TIGER 미국S&P500", ""}}));
  EXPECT_NE(error_of([&] { src.listing("NYSE"); }).find("'NYSE' 종목 목록 파일이 없습니다"), std::string::npos);
}

}  // namespace
