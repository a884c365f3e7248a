// The one reading of a stock: which score goes into the blend, and what each basis computes.
#include "analysis/read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <numbers>

#include "engine/price_data.h"

namespace {

using core::PriceTable;

// Weekdays from 2024-01-01: closes oscillate (period 20 bars, amplitude 5) around a line of slope
// `trend` from 100; the last close is scaled by `last_mult` on `last_volume` (other bars trade 1000).
PriceTable wave(int n, double trend, double last_mult, double last_volume) {
  PriceTable t;
  core::Date d = core::make_date(2024, 1, 1);
  for (int i = 0; i < n; ++i, d += std::chrono::days{1}) {
    // The step of the for loop can land on a weekend, so d is moved on before the bar is stored:
    // bar 4 is Friday 5 January, and bar 5 lands on Monday the 8th.
    while (std::chrono::weekday{d} == std::chrono::Saturday || std::chrono::weekday{d} == std::chrono::Sunday)
      d += std::chrono::days{1};
    double c = 100 + trend * i + 5 * std::sin(2 * std::numbers::pi * i / 20);
    double v = 1000;
    if (i == n - 1) {
      // With 120 bars and slope 0.3 the last close is 100 + 35.7 - 1.5, about 134.2, below the
      // last crest near 136.6. Scaling by 1.03 gives about 138.2, above the earlier closes and
      // highs.
      c *= last_mult;
      v = last_volume;
    }
    // Opening at the previous close leaves no gaps between bars. The first bar has no predecessor
    // and opens at its own close, since back() on an empty column is undefined.
    double o = i ? t.Close.back() : c;
    t.push_back(d, o, std::max(o, c) * 1.005, std::min(o, c) * 0.995, c, v);
  }
  return t;
}

TEST(ReadStock, EachBasisBlendsItsOwnScoreOnTheBuySignalsOnly) {
  core::Fundamentals fund;
  fund.PER = "12.00배";
  fund.PER값 = 12.0;
  fund.영업이익률 = "18.0%";
  fund.영업이익률값 = 18.0;
  fund.매출성장률 = "+25.0%";
  fund.매출성장률값 = 25.0;
  const std::vector<std::string> themes = {"반도체"};
  struct Case {
    const char* what;
    PriceTable daily;
    // Null means that no blended signal is expected. The first two tables share their prices and
    // differ only in the last volume, 3000 against 1200, which alone decides between breakout and
    // rebound.
    const char* signal;
  } cases[] = {
      {"breakout", wave(120, 0.3, 1.03, 3000), "S-돌파"},
      {"rebound", wave(120, 0.3, 1.03, 1200), "S-반등"},
      {"falling", wave(120, -0.3, 0.97, 1000), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PriceTable weekly = core::fetch_weekly(c.daily);
    analysis::ReadInputs in;
    // The inputs hold addresses, so the tables, the fundamentals and the themes have to outlive
    // both readings.
    in.daily = &c.daily;
    in.weekly = &weekly;
    in.fundamentals = &fund;
    in.themes = &themes;
    const auto full = analysis::read_stock(in, {analysis::BlendBasis::FullScore});
    const auto bars = analysis::read_stock(in, {analysis::BlendBasis::PriceAction});
    if (c.signal) {
      ASSERT_EQ(full.stages.signal.code, c.signal);
    } else {
      ASSERT_FALSE(analysis::is_blended_signal(full.stages.signal.code)) << full.stages.signal.code;
    }

    // The verdict and the levels do not depend on the basis.
    EXPECT_EQ(full.verdict.action, bars.verdict.action);
    EXPECT_EQ(full.verdict.score, bars.verdict.score);
    EXPECT_EQ(full.risk_reward_ratio, bars.risk_reward_ratio);

    ASSERT_TRUE(full.full_score);
    EXPECT_FALSE(full.price_action);
    EXPECT_FALSE(bars.full_score);
    if (!c.signal) {
      EXPECT_FALSE(full.blend);
      EXPECT_FALSE(bars.blend);
      EXPECT_FALSE(bars.price_action);
      EXPECT_EQ(full.action(), full.verdict.action);
      continue;
    }
    ASSERT_TRUE(full.blend);
    ASSERT_TRUE(bars.blend);
    ASSERT_TRUE(bars.price_action);
    // The expected action and score are rebuilt from the verdict and the 100-point score of this
    // basis, so a basis that blended the other one's score would fail here.
    const auto with_total = dodam::blended_action(full.verdict.score, full.full_score->total100,
                                                  dodam::DODAM_BLEND_WEIGHT, full.risk_reward_ratio);
    const auto with_bars = dodam::blended_action(bars.verdict.score, bars.price_action->score100,
                                                 dodam::DODAM_BLEND_WEIGHT, bars.risk_reward_ratio);
    EXPECT_EQ(full.action(), with_total.first);
    EXPECT_DOUBLE_EQ(full.score(), with_total.second);
    EXPECT_EQ(bars.action(), with_bars.first);
    EXPECT_DOUBLE_EQ(bars.score(), with_bars.second);
    // The fundamentals and the theme move the full total away from the price-action score.
    EXPECT_NE(full.score(), bars.score());
  }
}

// The 400 bars run to July 2025 and touch 19 calendar months. The first reading gets no monthly
// table, the second gets the one fetch_monthly makes from the same daily bars, and both must score
// alike.
TEST(ReadStock, MonthlyBarsMadeWhenNotGivenReadTheSame) {
  const PriceTable daily = wave(400, 0.3, 1.03, 3000);
  const PriceTable weekly = core::fetch_weekly(daily);
  const PriceTable monthly = core::fetch_monthly(daily);
  analysis::ReadInputs in;
  in.daily = &daily;
  in.weekly = &weekly;
  // The second option asks for the price-action score as well, which FullScore alone leaves empty.
  const auto made = analysis::read_stock(in, {analysis::BlendBasis::FullScore, true});
  in.monthly = &monthly;
  const auto given = analysis::read_stock(in, {analysis::BlendBasis::FullScore, true});
  ASSERT_TRUE(made.full_score && given.full_score && made.price_action && given.price_action);
  EXPECT_EQ(made.full_score->monthly_trend, given.full_score->monthly_trend);
  EXPECT_EQ(made.full_score->total100, given.full_score->total100);
  EXPECT_EQ(made.price_action->score100, given.price_action->score100);
  EXPECT_EQ(made.score(), given.score());
}

}  // namespace
