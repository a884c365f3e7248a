// The replay of a stock's past days: each day read from its own bars only, the calls where the
// reading changed, and the summary of what followed them.
#include "analysis/signal_history.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <numbers>

namespace {

using analysis::DayReading;
using core::PriceTable;

// Weekdays from 2021-01-04: a seeded random walk with a 20-bar swing and volume bursts, so that
// every signal and every position occur; `holes` puts missing values into some cells.
PriceTable walk(size_t n, unsigned seed, bool holes = false) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0003, 0.02);
  std::uniform_real_distribution<double> u(0, 1);
  PriceTable t;
  core::Date d = core::make_date(2021, 1, 4);
  double level = 10000, prev = level;
  for (size_t i = 0; i < n; ++i, d += std::chrono::days{1}) {
    while (std::chrono::weekday{d} == std::chrono::Saturday || std::chrono::weekday{d} == std::chrono::Sunday)
      d += std::chrono::days{1};
    // A skipped trading day now and then: weekly and monthly bins of uneven length.
    if (u(rng) < 0.03) d += std::chrono::days{1};
    level *= std::exp(step(rng));
    const double c = level * (1 + 0.05 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 20));
    double v = 1e5 * (u(rng) < 0.2 ? 3.0 : 1.0) * (0.7 + 0.6 * u(rng));
    double o = prev;
    double h = std::max(o, c) * (1 + 0.01 * u(rng)), l = std::min(o, c) * (1 - 0.01 * u(rng));
    if (holes && i % 37 == 5) o = core::NaN;
    if (holes && i % 53 == 7) v = core::NaN;
    if (holes && i % 71 == 9) h = core::NaN;
    t.push_back(d, o, h, l, c, v);
    prev = c;
  }
  return t;
}

PriceTable head(const PriceTable& t, size_t rows) {
  PriceTable out;
  for (size_t i = 0; i < rows; ++i) out.push_back(t.dates[i], t.Open[i], t.High[i], t.Low[i], t.Close[i], t.Volume[i]);
  return out;
}

std::string show(const DayReading& d) {
  auto opt = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("-"); };
  return core::iso_date(d.date) + " " + d.stage3 + " " + d.stage4 + " " + std::string(core::to_text(d.action)) + " " + std::to_string(d.score) +
         " pa " + std::to_string(d.price_action) + " s " + opt(d.support) + " r " + opt(d.resistance);
}

TEST(SignalHistory, EveryReplayedDayIsTheAnalysisOfItsCutTable) {
  struct Case {
    const char* what;
    PriceTable daily;
  } cases[] = {
      {"plain walk", walk(700, 7)},
      {"walk with missing cells", walk(500, 11, true)},
      {"just the minimum", walk(analysis::HISTORY_MIN_BARS, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto days = analysis::replay_days(c.daily);
    ASSERT_EQ(days.size(), c.daily.size() - analysis::HISTORY_MIN_BARS + 1);
    std::array<int, 5> seen{};
    for (const DayReading& d : days) {
      const DayReading plain = analysis::read_day(head(c.daily, d.row + 1));
      ASSERT_EQ(d, plain) << show(d) << "\n" << show(plain);
      ++seen[static_cast<size_t>(d.signal)];
    }
    if (c.daily.size() >= 500) {
      for (size_t s = 0; s < seen.size(); ++s) EXPECT_GT(seen[s], 0) << core::SIGNAL_CODES[s].text << " never fired";
    }
  }
  EXPECT_TRUE(analysis::replay_days(walk(analysis::HISTORY_MIN_BARS - 1, 3)).empty());
}

TEST(SignalHistory, LaterBarsChangeNothingOfAnEarlierDay) {
  const PriceTable daily = walk(420, 5);
  const auto days = analysis::replay_days(daily);
  for (size_t t : {size_t{59}, size_t{60}, size_t{150}, size_t{333}, size_t{418}}) {
    SCOPED_TRACE(t);
    // Every later bar moved: a crash on huge volume, new highs, gaps in the data.
    PriceTable changed = daily;
    for (size_t i = t + 1; i < changed.size(); ++i) {
      const double f = (i % 2) ? 0.5 : 1.8;
      changed.Open[i] *= f;
      changed.High[i] *= f * 1.1;
      changed.Low[i] *= f * 0.9;
      changed.Close[i] *= f;
      changed.Volume[i] = (i % 3) ? 1e9 : core::NaN;
    }
    const auto again = analysis::replay_days(changed);
    ASSERT_EQ(again.size(), days.size());
    for (size_t k = 0; k < again.size() && again[k].row <= t; ++k) ASSERT_EQ(again[k], days[k]) << show(days[k]);
  }
}

TEST(SignalHistory, QuartilesInterpolateBetweenRanks) {
  struct Case {
    std::vector<double> values;
    double q1, median, q3;
  } cases[] = {
      {{5}, 5, 5, 5},
      {{4, 1, 3, 2}, 1.75, 2.5, 3.25},
      {{-0.1, 0.2, 0.0, 0.1, 0.3}, 0.0, 0.1, 0.2},
  };
  for (const Case& c : cases) {
    const auto q = analysis::quartiles(c.values);
    EXPECT_EQ(q.count, c.values.size());
    EXPECT_DOUBLE_EQ(*q.q1, c.q1);
    EXPECT_DOUBLE_EQ(*q.median, c.median);
    EXPECT_DOUBLE_EQ(*q.q3, c.q3);
  }
  EXPECT_FALSE(analysis::quartiles({}).median);
}

// Seventy bars closing at 100 except where a case sets them, and readings made by hand.
TEST(SignalHistory, CallsAndSummaryOnAHandMadeTable) {
  PriceTable daily;
  core::Date d = core::make_date(2024, 1, 1);
  for (int i = 0; i < 90; ++i, d += std::chrono::days{1}) daily.push_back(d, 100, 101, 99, 100, 1000);
  auto set_close = [&](size_t i, double c) {
    daily.Close[i] = c;
    daily.High[i] = c + 1;
    daily.Low[i] = c - 1;
  };
  // Call A at bar 2 (close 100): +10% after 5, +20% after 20, -5% after 60; lowest low 89 by day 20.
  set_close(7, 110);
  set_close(12, 90);  // low 89
  set_close(22, 120);
  set_close(62, 95);
  // Call B at bar 30 (close 100): after 5 → 100, after 20 → 80, 60 bars later the table ends.
  set_close(50, 80);
  // Call C at bar 40 (close 100): after 20 → 105.
  set_close(60, 105);
  // Call D at bar 80: only 9 bars follow.

  std::vector<DayReading> days;
  auto reading = [&](size_t row, core::VerdictAction action, core::SignalCode s) {
    DayReading r;
    r.row = row;
    r.date = daily.dates[row];
    r.action = action;
    r.signal = s;
    r.support = 95;
    r.resistance = 105;
    return r;
  };
  for (size_t row = 1; row < 90; ++row) {
    const bool buy = (row >= 2 && row < 30) || (row >= 40 && row < 80);
    days.push_back(buy ? reading(row, core::VerdictAction::Buy, core::SignalCode::Breakout)
                       : reading(row, core::VerdictAction::Hold, core::SignalCode::Watch));
  }
  const auto calls = analysis::find_calls(daily, days);
  ASSERT_EQ(calls.size(), 4u);
  const size_t rows[] = {2, 30, 40, 80};
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(days[calls[k].day].row, rows[k]);

  const analysis::Call& a = calls[0];
  EXPECT_NEAR(*a.return_5, 0.10, 1e-12);
  EXPECT_NEAR(*a.return_20, 0.20, 1e-12);
  EXPECT_NEAR(*a.return_60, -0.05, 1e-12);
  EXPECT_NEAR(*a.max_drop_20, -0.11, 1e-12);
  EXPECT_EQ(a.first_touch, analysis::Touch::Resistance);      // 111 on bar 7 before 89 on bar 12
  EXPECT_EQ(calls[1].first_touch, analysis::Touch::Support);  // low 79 on bar 50
  EXPECT_FALSE(calls[1].return_60);
  EXPECT_NEAR(*calls[1].return_20, -0.20, 1e-12);
  EXPECT_FALSE(calls[3].return_20);
  EXPECT_FALSE(calls[3].max_drop_20);
  EXPECT_NEAR(*calls[3].return_5, 0.0, 1e-12);

  analysis::SignalHistory h;
  analysis::summarize(days, calls, h);
  ASSERT_EQ(h.by_action.size(), 2u);
  const analysis::SummaryRow& buy = h.by_action[0];
  EXPECT_EQ(buy.key, "매수검토");
  EXPECT_EQ(buy.calls, 2u);    // A and C
  EXPECT_EQ(buy.with_20, 2u);  // +20% and +5%
  EXPECT_NEAR(*buy.up_20_share, 1.0, 1e-12);
  EXPECT_NEAR(*buy.return_20.median, 0.125, 1e-12);
  EXPECT_EQ(buy.return_60.count, 1u);
  EXPECT_EQ(buy.pending_60, 1u);  // C at bar 40 has 49 bars after it
  const analysis::SummaryRow& hold = h.by_action[1];
  EXPECT_EQ(hold.key, "보유유지");
  EXPECT_EQ(hold.calls, 2u);  // B and D
  EXPECT_EQ(hold.with_20, 1u);
  EXPECT_NEAR(*hold.up_20_share, 0.0, 1e-12);
  EXPECT_EQ(hold.pending_60, 2u);
  EXPECT_EQ(hold.return_5.count, 2u);
  ASSERT_EQ(h.by_signal.size(), 2u);
  EXPECT_EQ(h.by_signal[0].key, "S-돌파");
  EXPECT_EQ(h.by_signal[1].key, "S-관망");
}

}  // namespace
