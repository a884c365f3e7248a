/*
 * Checks how daily bars become weekly and monthly ones, and how daily bars are asked for and named
 * when read. The early tests spell out small tables by hand and pin dates, prices and volumes.
 * fetch_daily runs against a fake reader, which must be set before the first fetch and whose call
 * log is read afterwards. The closing test builds larger tables and compares fetch_weekly and
 * fetch_monthly with a plain resampling through the row lists of group_by_bin. That comparison is
 * bit for bit, so adding volumes in another order can fail it.
 */
#include "engine/price_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
    // The price names the row, so a bar shows which rows it took: an open of 3 and a close of 4
    // mean rows 2 and 3.
    const double p = static_cast<double>(i + 1);
    t.push_back(dates[i], p, p, p, p, 10);
  }
  return t;
}

TEST(PriceData, WeeklyBarsAreDatedFridayAndSkipEmptyWeeks) {
  core::PriceTable d;
  // Monday to Wednesday: one bar dated that Friday.
  d.push_back(make_date(2024, 9, 9), 100, 110, 95, 105, 1000);
  // A missing volume is passed over in the sum and does not spoil it: the week gives 1000 + 3000 =
  // 4000.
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
  // The two years differ in the length of February. The last row is 3 February, so the date of the
  // bar has to come from the calendar, not from the rows.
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
  // Names are matched whatever their case. Columns beyond the five standard ones land in extra, in
  // the order given here and with each word capitalised.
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
  // The lengths fit years × 365.25 with the fraction cut off: 12 gives 4383, 1.3 gives 474 (from
  // 474.825) and 0.2 gives 73 (from 73.05). The first entry is the call without a period. The
  // unknown code 999999 is logged like the others.
  const long long want_days[] = {1095, 4383, 474, 73};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fake->daily_calls[i].end, core::today_local());
    EXPECT_EQ((fake->daily_calls[i].end - fake->daily_calls[i].start).count(), want_days[i]);
  }

  // Set last, because the calls above need a reader that answers. A reader error must reach the
  // caller and not turn into an empty table, which is the answer for an unknown code.
  fake->on_daily = [] { throw market_data::Error("네트워크 오류"); };
  EXPECT_THROW(core::fetch_daily("005930"), market_data::Error);
}

}  // namespace

TEST(PriceData, GroupsRowsByBinWhateverTheRowOrder) {
  using core::make_date;
  // Mon, Tue of one week, then the next week's Monday, then back to the first week's Wednesday.
  const std::vector<core::Date> dates = {make_date(2024, 9, 9), make_date(2024, 9, 10), make_date(2024, 9, 16),
                                         make_date(2024, 9, 11)};
  // Row 3 returns to the first week after row 2 has opened another. Comparing a row with just the
  // one before it would give three bins here, not two.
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

namespace {

// The bins grouped by key and each reduced through its row list: the plain form of the bars.
core::PriceTable resample_by_rows(const core::PriceTable& daily, core::BinKey key) {
  core::PriceTable out;
  for (const auto& b : core::group_by_bin(daily.dates, key)) {
    const double o = core::bin_first(daily.Open, b.rows), h = core::bin_max(daily.High, b.rows),
                 l = core::bin_min(daily.Low, b.rows), c = core::bin_last(daily.Close, b.rows),
                 v = core::bin_sum(daily.Volume, b.rows);
    // One field without a value drops the whole bar, as with the week of 1 October in the first
    // test, which has no close.
    if (std::isnan(o) || std::isnan(h) || std::isnan(l) || std::isnan(c) || std::isnan(v)) continue;
    out.push_back(b.key, o, h, l, c, v);
  }
  return out;
}

// Stricter than ==: 0.0 and -0.0 differ, while two NaNs with the same bits match. The empty check
// comes first because data() of an empty vector may be null, which memcmp must not be given.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Weekdays from `from`, skipping the listed holiday ranges, with uneven prices, a few missing
// values and volumes that do not add up exactly in floating point.
core::PriceTable trading_days(Date from, size_t n, const std::vector<std::pair<Date, Date>>& holidays = {},
                              unsigned seed = 1) {
  core::PriceTable t;
  unsigned x = seed;
  auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 8; };
  // The loop counts rows, not days, so skipped days do not shorten the table: 3000 rows cover well
  // over eleven years.
  for (Date d = from; t.size() < n; d += std::chrono::days(1)) {
    const auto wd = std::chrono::weekday{d};
    if (wd == std::chrono::Saturday || wd == std::chrono::Sunday) continue;
    bool off = false;
    for (const auto& [a, b] : holidays) off = off || (d >= a && d <= b);
    if (off) continue;
    const double c = 1000 + static_cast<double>(next() % 100000) / 7.0;
    auto maybe = [&](double v) { return next() % 23 == 0 ? NaN : v; };
    t.push_back(d, maybe(c * 0.99), maybe(c * 1.013), maybe(c * 0.977), maybe(c), maybe(0.1 * (next() % 99991)));
  }
  return t;
}

}  // namespace

TEST(PriceData, WeeklyAndMonthlyBarsMatchTheBinsReducedRowByRow) {
  struct Case {
    const char* name;
    core::PriceTable daily;
  };
  // Row 3 is 5 September and row 12 is 18 September. Swapping their dates puts a row of each week
  // among those of the other.
  core::PriceTable unordered = trading_days(make_date(2024, 9, 2), 30);
  std::swap(unordered.dates[3], unordered.dates[12]);
  core::PriceTable all_missing = trading_days(make_date(2022, 3, 1), 40);
  for (size_t i = 5; i < 25; ++i) all_missing.Close[i] = NaN;  // whole weeks and a month without a close
  core::PriceTable calendar_days;                              // weekends too: bins with seven rows
  for (int i = 0; i < 120; ++i) {
    const Date d = make_date(2023, 11, 15) + std::chrono::days(i);
    calendar_days.push_back(d, i, i + 2, i - 1, i + 0.5, 1e-3 * i);
  }
  // One holiday range, 28 September to 9 October 2020, covers two full weeks, which must give no
  // bar. The case before 1970 starts at day -31 of the calendar count and crosses zero, where a
  // division rounding toward zero would put days in the wrong week.
  const Case cases[] = {
      {"empty", core::PriceTable{}},
      {"one bar", trading_days(make_date(2024, 2, 29), 1)},
      {"twelve years", trading_days(make_date(2013, 1, 2), 3000, {}, 7)},
      {"gaps and year ends", trading_days(make_date(2019, 12, 2), 400,
                                          {{make_date(2019, 12, 24), make_date(2020, 1, 3)},
                                           {make_date(2020, 9, 28), make_date(2020, 10, 9)},
                                           {make_date(2020, 12, 31), make_date(2021, 1, 1)}},
                                          3)},
      {"all missing closes", all_missing},
      {"calendar days", calendar_days},
      {"before 1970", trading_days(make_date(1969, 12, 1), 60, {}, 5)},
      {"out of order", unordered},
  };
  for (const auto& c : cases) {
    for (const bool weekly : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (weekly ? " weekly" : " monthly"));
      const core::BinKey key = weekly ? core::bin_key_week : core::bin_key_month;
      const auto got = weekly ? core::fetch_weekly(c.daily) : core::fetch_monthly(c.daily);
      const auto want = resample_by_rows(c.daily, key);
      EXPECT_EQ(got.dates, want.dates);
      EXPECT_TRUE(same_bits(got.Open, want.Open));
      EXPECT_TRUE(same_bits(got.High, want.High));
      EXPECT_TRUE(same_bits(got.Low, want.Low));
      EXPECT_TRUE(same_bits(got.Close, want.Close));
      EXPECT_TRUE(same_bits(got.Volume, want.Volume));
      EXPECT_TRUE(got.extra.empty());
      // Two empty results would match as well, so large cases must also yield bars. The smallest
      // of them, 120 calendar days, gives five months, November to March.
      if (c.daily.size() > 100) {
        EXPECT_GT(want.size(), 3u);  // the case has bins to compare
      }
    }
  }
}
