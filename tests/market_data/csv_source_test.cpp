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
