#include "engine/price_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/engine/fake_reader.h"

using core::Date;
using core::make_date;
using core::NaN;

namespace {

// Daily bars with open = close = high = low = i + 1 and volume 10 on the given dates.
core::PriceTable daily_on(const std::vector<Date>& dates) {
  core::PriceTable t;
  for (size_t i = 0; i < dates.size(); ++i) {
    const double p = static_cast<double>(i + 1);
    t.push_back(dates[i], p, p, p, p, 10);
  }
  return t;
}

TEST(PriceData, WeeklyBarsAreDatedFridayAndSkipEmptyWeeks) {
  core::PriceTable d;
  // Monday to Wednesday: one bar dated that Friday.
  d.push_back(make_date(2024, 9, 9), 100, 110, 95, 105, 1000);
  d.push_back(make_date(2024, 9, 10), 104, 120, 101, 111, NaN);
  d.push_back(make_date(2024, 9, 11), 112, 115, 90, 98, 3000);
  // 16–20 September: a holiday week with no trading days.
  d.push_back(make_date(2024, 9, 23), NaN, 50, 40, 45, 10);  // first open missing: the next one counts
  d.push_back(make_date(2024, 9, 24), 44, 52, 41, NaN, 20);  // last close missing: the one before counts
  // A week whose closes are all missing is dropped.
  d.push_back(make_date(2024, 10, 1), 1, 1, 1, NaN, 1);

  const auto w = core::fetch_weekly(d);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w.dates[0], make_date(2024, 9, 13));
  EXPECT_EQ(w.Open[0], 100);
  EXPECT_EQ(w.High[0], 120);
  EXPECT_EQ(w.Low[0], 90);
  EXPECT_EQ(w.Close[0], 98);
  EXPECT_EQ(w.Volume[0], 4000);
  EXPECT_EQ(w.dates[1], make_date(2024, 9, 27));
  EXPECT_EQ(w.Open[1], 44);
  EXPECT_EQ(w.Close[1], 45);
  EXPECT_EQ(w.Volume[1], 30);
  EXPECT_TRUE(w.extra.empty());
  EXPECT_TRUE(core::fetch_weekly(core::PriceTable{}).empty());
}

TEST(PriceData, MonthlyBarsAreDatedTheLastDay) {
  for (int year : {2023, 2024}) {
    const auto m = core::fetch_monthly(
        daily_on({make_date(year, 1, 30), make_date(year, 1, 31), make_date(year, 2, 1), make_date(year, 2, 3)}));
    ASSERT_EQ(m.size(), 2u) << year;
    EXPECT_EQ(m.dates[0], make_date(year, 1, 31));
    EXPECT_EQ(m.dates[1], make_date(year, 2, year == 2024 ? 29 : 28));
    EXPECT_EQ(m.Open[0], 1);
    EXPECT_EQ(m.Close[0], 2);
    EXPECT_EQ(m.Open[1], 3);
    EXPECT_EQ(m.Close[1], 4);
    EXPECT_EQ(m.Volume[1], 20);
  }
  EXPECT_TRUE(core::fetch_monthly(core::PriceTable{}).empty());
}

TEST(PriceData, FetchDailyAsksForThePeriodAndTitleCasesColumns) {
  auto fake = std::make_shared<testsupport::FakeReader>();
  market_data::Bars b;
  b.dates = {make_date(2024, 1, 2), make_date(2024, 1, 3)};
  b.columns = {{"open", {1, 2}},  {"HIGH", {3, 4}},          {"low", {0.5, 1.5}},
               {"close", {2, 3}}, {"adj close", {2.1, 3.1}}, {"change", {NaN, 0.5}}};
  fake->bars["005930"] = b;
  market_data::set_reader(fake);

  const auto t = core::fetch_daily("005930");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.High, (std::vector<double>{3, 4}));
  EXPECT_EQ(t.Close, (std::vector<double>{2, 3}));
  ASSERT_EQ(t.Volume.size(), 2u);  // no volume column: a column of missing values
  EXPECT_TRUE(std::isnan(t.Volume[0]) && std::isnan(t.Volume[1]));
  ASSERT_EQ(t.extra.size(), 2u);
  EXPECT_EQ(t.extra[0].first, "Adj Close");
  EXPECT_EQ(t.extra[1].first, "Change");

  EXPECT_TRUE(core::fetch_daily("999999", 12).empty());
  core::fetch_daily("AAPL", 1.3);
  core::fetch_daily("AAPL", 0.2);
  ASSERT_EQ(fake->daily_calls.size(), 4u);
  const long long want_days[] = {1095, 4383, 474, 73};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fake->daily_calls[i].end, core::today_local());
    EXPECT_EQ((fake->daily_calls[i].end - fake->daily_calls[i].start).count(), want_days[i]);
  }

  fake->on_daily = [] { throw market_data::Error("네트워크 오류"); };
  EXPECT_THROW(core::fetch_daily("005930"), market_data::Error);
}

}  // namespace

TEST(PriceData, GroupsRowsByBinWhateverTheRowOrder) {
  using core::make_date;
  // Mon, Tue of one week, then the next week's Monday, then back to the first week's Wednesday.
  const std::vector<core::Date> dates = {make_date(2024, 9, 9), make_date(2024, 9, 10), make_date(2024, 9, 16),
                                         make_date(2024, 9, 11)};
  const auto bins = core::group_by_bin(dates, core::bin_key_week);
  ASSERT_EQ(bins.size(), 2u);
  EXPECT_EQ(bins[0].key, make_date(2024, 9, 13));
  EXPECT_EQ(bins[0].rows, (std::vector<size_t>{0, 1, 3}));
  EXPECT_EQ(bins[1].key, make_date(2024, 9, 20));
  EXPECT_EQ(bins[1].rows, (std::vector<size_t>{2}));

  const auto sorted = core::group_by_bin({dates[0], dates[1], dates[3], dates[2]}, core::bin_key_week);
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].rows, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(sorted[1].rows, (std::vector<size_t>{3}));
}
