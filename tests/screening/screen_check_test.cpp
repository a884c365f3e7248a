// The screening check of one stock on a given daily table.
#include "screening/screen_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/price_data.h"
#include "engine/stages.h"
#include "engine/verdict.h"
#include "scorecard/scorecard.h"

namespace {

using core::PriceTable;

// Weekdays from 2024-01-01: closes oscillate (period 20 bars, amplitude 5) around a line of
// slope `trend` from 100; the last close is scaled by `last_mult` on `last_volume` (every other
// bar trades 1000). Bars open at the previous close and reach 0.5% beyond open and close.
PriceTable wave(int n, double trend, double last_mult, double last_volume) {
  PriceTable t;
  core::Date d = core::make_date(2024, 1, 1);
  for (int i = 0; i < n; ++i, d += std::chrono::days{1}) {
    while (std::chrono::weekday{d} == std::chrono::Saturday || std::chrono::weekday{d} == std::chrono::Sunday)
      d += std::chrono::days{1};
    double c = 100 + trend * i + 5 * std::sin(2 * std::numbers::pi * i / 20);
    double v = 1000;
    if (i == n - 1) {
      c *= last_mult;
      v = last_volume;
    }
    double o = i ? t.Close.back() : c;
    t.push_back(d, o, std::max(o, c) * 1.005, std::min(o, c) * 0.995, c, v);
  }
  return t;
}

double max_high(const PriceTable& t, size_t last_n) {
  double h = -1;
  for (size_t i = t.size() > last_n ? t.size() - last_n : 0; i < t.size(); ++i) h = std::max(h, t.High[i]);
  return h;
}

TEST(ScreenCheck, BreakoutHitRecord) {
  PriceTable t = wave(120, 0.3, 1.03, 3000);
  ASSERT_EQ(core::classify_stage4(t).code, "S-돌파");
  auto hit = screener::screen_check("005930", "삼성전자", t);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->code, "005930");
  EXPECT_EQ(hit->name, "삼성전자");
  EXPECT_EQ(hit->signal, "거래량 동반 저항돌파");
  EXPECT_EQ(hit->price, t.Close.back());
  EXPECT_EQ(hit->high_52w, max_high(t, 252));
  // Volume three times the 20-bar mean.
  EXPECT_DOUBLE_EQ(hit->score, 2.0 + 0.3 * 3 + hit->price / hit->high_52w);
  EXPECT_GT(hit->dodam_score, 0);
  EXPECT_GE(hit->blended_score, 65);
  EXPECT_TRUE(hit->theme.empty());

  // The blend is the verdict score with the price-action score, not the verdict alone.
  core::VerdictInputs in;
  in.daily = &t;
  auto s4 = core::classify_stage4(t);
  double verdict_score = core::final_verdict(s4.code, s4.signals, in).score;
  EXPECT_DOUBLE_EQ(hit->blended_score, dodam::blended_score(verdict_score, hit->dodam_score));
  EXPECT_NE(hit->blended_score, verdict_score);
}

TEST(ScreenCheck, ReboundHit) {
  PriceTable t = wave(120, 0.3, 1.03, 1200);
  ASSERT_EQ(core::classify_stage4(t).code, "S-반등");
  auto hit = screener::screen_check("AAPL", "Apple", t);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->signal, "지지 후 반등");
  EXPECT_GE(hit->blended_score, 65);
}

TEST(ScreenCheck, OnlyAPlainBuyVerdictPasses) {
  PriceTable flat;  // no signal at all
  core::Date d = core::make_date(2024, 1, 1);
  for (int i = 0; i < 100; ++i, d += std::chrono::days{1}) flat.push_back(d, 100, 100, 100, 100, 1000);

  struct Case {
    const char* what;
    PriceTable table;
    std::string s_code;
  };
  std::vector<Case> cases = {
      // final_verdict says 매수검토 (60) but the blend with the scorecard falls below 65.
      {"blend lowers to 매수검토(주의)", wave(120, 0, 1.0, 1200), "S-반등"},
      {"rebound with cautions", wave(120, 0.3, 1.0, 1000), "S-반등"},
      {"failed defence", wave(120, 0, 0.9, 1200), "S-이탈"},
      {"no signal", flat, "S-관망"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::classify_stage4(c.table).code, c.s_code) << c.what;
    EXPECT_FALSE(screener::screen_check("X", "x", c.table)) << c.what;
  }
  // The first case is a plain 매수검토 for the verdict alone.
  auto t = wave(120, 0, 1.0, 1200);
  core::VerdictInputs in;
  in.daily = &t;
  auto s4 = core::classify_stage4(t);
  EXPECT_EQ(core::final_verdict(s4.code, s4.signals, in).action, core::VerdictAction::Buy);
}

TEST(ScreenCheck, SixtyBarsAreChecked) {
  PriceTable t = wave(61, 0.3, 1.03, 3000);
  ASSERT_TRUE(screener::screen_check("X", "x", t));
  PriceTable sixty = t.tail(60);
  auto hit = screener::screen_check("X", "x", sixty);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->high_52w, max_high(sixty, 60));
  EXPECT_FALSE(screener::screen_check("X", "x", t.tail(59)));
  EXPECT_FALSE(screener::screen_check("X", "x", PriceTable{}));
}

TEST(ScreenCheck, HighOfTheLast252Bars) {
  PriceTable t = wave(300, 0.3, 1.03, 3000);
  t.High[10] = 10000;  // far outside the last 252 bars
  auto hit = screener::screen_check("X", "x", t);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->high_52w, max_high(t, 252));
  EXPECT_LT(hit->high_52w, 1000);
}

TEST(MomentumScore, VolumeRatioCountsAtMostFive) {
  PriceTable five = wave(120, 0.3, 1.03, 5000), eight = wave(120, 0.3, 1.03, 8000);
  auto a = screener::screen_check("X", "x", five), b = screener::screen_check("X", "x", eight);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->score, b->score);
  EXPECT_DOUBLE_EQ(a->score, 2.0 + 1.5 + a->price / a->high_52w);

  PriceTable t = wave(30, 0, 1.0, 2000);
  EXPECT_DOUBLE_EQ(screener::momentum_score(t, 50, 100), 2.0 + 0.3 * 2 + 0.5);
  EXPECT_DOUBLE_EQ(screener::momentum_score(t, 50, 0), 2.0 + 0.3 * 2);  // no 52-week high
  t.Volume.back() = core::NaN;
  EXPECT_DOUBLE_EQ(screener::momentum_score(t, 50, 100), 2.5);  // a missing volume counts 0
  for (size_t i = 0; i + 1 < t.size(); ++i) t.Volume[i] = 0;
  t.Volume.back() = 1000;
  EXPECT_DOUBLE_EQ(screener::momentum_score(t, 50, 100), 2.5);  // no mean volume
}

}  // namespace
