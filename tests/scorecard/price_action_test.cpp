// The five price-action items, their sum and the grade bands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scorecard/scorecard.h"

namespace {

using core::PriceTable;
using dodam::ItemScore;

// Bars dated one day apart (the items read only the order of the bars).
PriceTable closes_table(const std::vector<double>& closes) {
  // Each bar has open, high, low and close equal and a volume of 1000, so closing prices are the
  // only thing that varies between tables built here.
  PriceTable t;
  core::Date d = core::make_date(2020, 1, 31);
  for (double c : closes) {
    t.push_back(d, c, c, c, c, 1000);
    d += std::chrono::days{1};
  }
  return t;
}

// 13 monthly closes: the year-ago close, eleven flat months, and now; `before_last` replaces
// the third close so the MA10 slope (c[12] - c[2]) can be set independently of the change.
PriceTable monthly(double year_ago, double now, double third = 110) {
  // A ten-month average moves by (c[12] - c[2]) / 10 in the last month, since the nine closes in
  // between belong to both windows. With the defaults, now = 120 gives (120 - 110) / 10 = +1,
  // rising; now = 100 gives -1, falling, unless `third` drops to 90, which turns it into +1.
  std::vector<double> c(13, 110);
  c[0] = year_ago;
  c[2] = third;
  c[12] = now;
  return closes_table(c);
}

// Covers both inputs of the item, the change against the close twelve bars back and the direction
// of the ten-month average. The band limits +20%, 0% and -20% belong to the better band, and the
// comparison uses the unrounded change: 119.6 prints as +20% yet scores 11. Fewer than 13 bars
// give 7.5, half of the 15 points.
TEST(MonthlyTrend, BandsAndNeutralFallback) {
  struct Case {
    const char* what;
    PriceTable table;
    double points;
    std::string text;
  };
  // In the +30% case c[12] and c[2] are both 130, so the average does not move, and a zero slope
  // is treated like a falling one. A year-ago close of zero cannot be divided by, so the change is
  // taken as 0% and the slope alone picks between 11 and 7.
  std::vector<Case> cases = {
      {"12 bars", closes_table(std::vector<double>(12, 100)), 7.5, "월봉 데이터 부족 — 중립 처리"},
      {"no table", PriceTable{}, 7.5, "월봉 데이터 부족 — 중립 처리"},
      {"+20% rising", monthly(100, 120), 15, "12개월 전 대비 +20%, 10개월선 상승 — 뚜렷한 장기 상승추세"},
      {"+19.6% rising shows +20 but is the lower band", monthly(100, 119.6), 11,
       "12개월 전 대비 +20%, 10개월선 상승 — 상승추세 진행 중"},
      {"0% rising", monthly(100, 100, 90), 11, "12개월 전 대비 +0%, 10개월선 상승 — 상승추세 진행 중"},
      {"0% falling", monthly(100, 100), 7, "12개월 전 대비 +0%지만 10개월선은 아직 하락 — 추세 전환 초기 가능성"},
      {"+30% with a flat MA10", monthly(100, 130, 130), 7,
       "12개월 전 대비 +30%지만 10개월선은 아직 하락 — 추세 전환 초기 가능성"},
      {"-20%", monthly(100, 80), 4, "12개월 전 대비 -20% — 장기 조정 국면"},
      {"-25%", monthly(100, 75), 1, "12개월 전 대비 -25% — 장기 하락추세"},
      {"year-ago close zero counts as 0%", monthly(0, 100, 90), 11,
       "12개월 전 대비 +0%, 10개월선 상승 — 상승추세 진행 중"},
  };
  for (const auto& c : cases) {
    ItemScore s = dodam::score_monthly_trend(c.table);
    EXPECT_EQ(s.points, c.points) << c.what;
    EXPECT_EQ(s.text, c.text) << c.what;
  }
}

TEST(MonthlyTrend, ThirteenBarsAreEnoughAndOnlyTheLastThirteenCount) {
  // A long history whose last 13 bars are the +20% rising case.
  std::vector<double> c(30, 5);
  PriceTable tail = monthly(100, 120);
  c.insert(c.end(), tail.Close.begin(), tail.Close.end());
  EXPECT_EQ(dodam::score_monthly_trend(closes_table(c)).points, 15);
}

// The stage comes from two questions: is the last close above the 30-bar average, and is that
// average rising or falling. Under 32 bars the answer is stage 0 with neutral points; from 32 to
// 34 the position is known but the slope counts as flat, so only stages 1 and 3 can result; 35 is
// the first length here that reaches 2 or 4.
TEST(WeinsteinStage, StagesAndShortTables) {
  auto ramp = [](int n, double from, double step) {
    std::vector<double> c;
    for (int i = 0; i < n; ++i) c.push_back(from + step * i);
    return c;
  };
  // The vector is taken by value, so the ramp passed in is copied and only the copy's last close
  // changes.
  auto with_last = [](std::vector<double> c, double last) {
    c.back() = last;
    return c;
  };
  // The last 30 closes are all 100, so the average equals the last close. Four bars earlier the
  // window still held four closes of 200, giving (4 * 200 + 26 * 100) / 30 = 113.3, hence a
  // falling average. A close equal to the average counts as not above it, which makes this stage 4
  // and not 3.
  std::vector<double> drop_then_flat(5, 200);
  drop_then_flat.insert(drop_then_flat.end(), 30, 100);  // MA30 falls onto the last close exactly

  struct Case {
    const char* what;
    std::vector<double> closes;
    int stage;
    double points;
  };
  std::vector<Case> cases = {
      {"31 bars", ramp(31, 100, 1), 0, 7.5},
      {"32 rising bars, above: no slope yet", ramp(32, 100, 1), 3, 4},
      {"34 rising bars, above: no slope yet", ramp(34, 100, 1), 3, 4},
      {"34 bars, last below", with_last(ramp(34, 100, 1), 50), 1, 7},
      {"35 rising bars, above", ramp(35, 100, 1), 2, 15},
      {"35 falling bars, below", ramp(35, 200, -1), 4, 0},
      {"last close exactly on a falling MA30", drop_then_flat, 4, 0},
      {"last close exactly on a flat MA30", std::vector<double>(35, 100), 1, 7},
      {"above a falling MA30", with_last(ramp(35, 200, -1), 200), 3, 4},
  };
  // Stage and points are read from the same closes, which pins the mapping between the two
  // functions: stage 0 gives 7.5, 1 gives 7, 2 gives 15, 3 gives 4 and 4 gives 0.
  for (const auto& c : cases) {
    auto [stage, text] = dodam::weinstein_stage(closes_table(c.closes));
    EXPECT_EQ(stage, c.stage) << c.what << ": " << text;
    EXPECT_EQ(dodam::score_weekly_trend(closes_table(c.closes)).points, c.points) << c.what;
  }
  EXPECT_EQ(dodam::weinstein_stage(PriceTable{}), (std::pair<int, std::string>{0, "데이터 부족"}));
  EXPECT_EQ(dodam::weinstein_stage(closes_table(ramp(35, 100, 1))).second, "30주선 위 + 상승 — 2단계(상승)");
  EXPECT_EQ(dodam::weinstein_stage(closes_table(ramp(35, 200, -1))).second, "30주선 아래 + 하락 — 4단계(하락)");
  EXPECT_EQ(dodam::weinstein_stage(closes_table(ramp(32, 100, 1))).second,
            "30주선 위지만 평탄/하락 전환 — 3단계(천장)");
  EXPECT_EQ(dodam::weinstein_stage(closes_table(std::vector<double>(35, 100))).second,
            "30주선 아래지만 평탄 — 1단계(바닥, 관심등록)");
}

TEST(WeinsteinStage, SlopeNeedsMoreThanATenthOfAPercent) {
  // MA30 now vs four bars earlier: a rise of exactly 0.1% is flat (stage 3 above the average).
  std::vector<double> c(35, 100);
  // Raising the last four closes by 0.75 each lifts the average by 4 * 0.75 / 30 = 0.1.
  for (int i = 31; i < 35; ++i) c[i] = 100.75;
  EXPECT_EQ(dodam::weinstein_stage(closes_table(c)).first, 3);
  // 100.8 lifts the average by 4 * 0.8 / 30 = 0.107, just over the limit. The last close is above
  // the average in both halves of the test, so the slope alone moves the result from stage 3 to
  // stage 2.
  for (int i = 31; i < 35; ++i) c[i] = 100.8;
  EXPECT_EQ(dodam::weinstein_stage(closes_table(c)).first, 2);
}

// An empty code and an unknown one share the neutral fallback. It scores 5 like P-혼조, so the text
// is what tells them apart, and the whole ItemScore is compared.
TEST(EntryPosition, EveryCode) {
  std::vector<std::tuple<std::string, double, std::string>> cases = {
      {"P-신고가", 9, "신고가권 — 돌파 초입일 수 있음(추격 여부는 거래량으로 확인)"},
      {"P-지지", 10, "지지선 근처 — 눌림목 매수 후보"},
      {"P-중립", 6, "지지·저항 사이 — 특별히 좋은 자리는 아님"},
      {"P-혼조", 5, "지지·저항이 모두 가까움 — 저항 돌파 확인 전엔 신중"},
      {"P-저항", 2, "저항선 근처 — 추격매수 자제"},
      {"", 5, "판정 불가 — 중립"},
      {"P-기타", 5, "판정 불가 — 중립"},
  };
  for (const auto& [code, points, text] : cases) {
    EXPECT_EQ(dodam::score_entry_position(code), (ItemScore{points, text})) << code;
  }
}

// 20 bars of volume `avg` before a last bar (o, h, l, c, v); `extra` bars of huge volume in front.
PriceTable volume_table(double avg, double o, double h, double l, double c, double v, int extra = 0) {
  // Without `extra` the table has 21 bars, the fewest that give a last bar plus 20 earlier ones to
  // average; cutting it to 20 produces the short-data case.
  PriceTable t;
  core::Date d = core::make_date(2024, 1, 1);
  for (int i = 0; i < extra; ++i, d += std::chrono::days{1}) t.push_back(d, 100, 100, 100, 100, 1e9);
  for (int i = 0; i < 20; ++i, d += std::chrono::days{1}) t.push_back(d, 100, 100, 100, 100, avg);
  t.push_back(d, o, h, l, c, v);
  return t;
}

TEST(Volume, Bands) {
  struct Case {
    const char* what;
    PriceTable table;
    double points;
    std::string text;
  };
  const std::string h = "오늘 거래량이 20일 평균의 ";
  // The close position is (close - low) / (high - low): 10 / 11 = 0.91 for the first case, 6 / 21
  // = 0.29 for the mid-range one, and 7 / 10 = 0.7 exactly on the limit. The direction of the day
  // matters from 1.2 times the average upwards; at 0.8 and 0.5 the text no longer mentions it.
  // Three leading bars of 1e9 would crush the ratio if they were averaged in.
  std::vector<Case> cases = {
      {"rising, near the high", volume_table(1000, 100, 110, 99, 109, 1600), 10,
       h + "1.6배 + 양봉·고가권 마감 — 매집 가능성"},
      {"rising, mid-range close", volume_table(1000, 100, 120, 99, 105, 1600), 7,
       h + "1.6배(양봉이지만 고가권 마감은 아님) — 매집 가능성, 확정적이지는 않음"},
      {"close exactly at 70% of the range counts as near the high", volume_table(1000, 100, 110, 100, 107, 1500), 10,
       h + "1.5배 + 양봉·고가권 마감 — 매집 가능성"},
      {"high equals low: close position 0.5", volume_table(1000, 99, 100, 100, 100, 1600), 7,
       h + "1.6배(양봉이지만 고가권 마감은 아님) — 매집 가능성, 확정적이지는 않음"},
      {"falling day", volume_table(1000, 11000, 11200, 9900, 10000, 1600), 2,
       h + "1.6배지만 음봉(시가 11,000>종가 10,000) — 매도 물량일 수 있어 주의"},
      {"close equal to open is not rising", volume_table(1000, 100, 110, 90, 100, 2000), 2,
       h + "2.0배지만 음봉(시가 100>종가 100) — 매도 물량일 수 있어 주의"},
      {"1.3x rising", volume_table(1000, 100, 110, 99, 105, 1300), 6, h + "1.3배 — 다소 증가(양봉)"},
      {"1.2x falling", volume_table(1000, 105, 110, 99, 100, 1200), 3, h + "1.2배 — 다소 증가(음봉)"},
      {"0.8x", volume_table(1000, 100, 110, 99, 105, 800), 5, h + "0.8배 — 평이"},
      {"0.5x", volume_table(1000, 100, 110, 99, 105, 500), 2, h + "0.5배 — 관심 저조"},
      {"zero average", volume_table(0, 100, 110, 99, 105, 500), 5, "거래량 데이터 이상 — 중립 처리"},
      {"no volume today", volume_table(1000, 100, 110, 99, 105, core::NaN), 5, "거래량 데이터 이상 — 중립 처리"},
      {"older bars do not enter the average", volume_table(1000, 100, 110, 99, 109, 1600, 3), 10,
       h + "1.6배 + 양봉·고가권 마감 — 매집 가능성"},
      {"20 bars", volume_table(1000, 100, 110, 99, 109, 1600).tail(20), 5, "데이터 부족 — 중립 처리"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dodam::score_volume(c.table), (ItemScore{c.points, c.text})) << c.what;
  }
}

PriceTable last_close(double price) {
  return closes_table({price * 0.9, price});
}

TEST(RiskReward, RatioAndPoints) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double price;
    std::optional<double> support, resistance;
    double ratio;
    double points;
    std::string text;
  };
  // The ratio is (resistance - price) / (price - support), so 90 and 130 around 100 give 30 / 10 =
  // 3. A support not below the price becomes 93 and a resistance not above it becomes 120: support
  // 120 with resistance 121 gives 21 / 7 = 3. Each limit belongs to the higher band.
  std::vector<Case> cases = {
      {"exactly 3", 100, 90, 130, 3, 10, "손익비 1:3.0 — 매우 우수"},
      {"exactly 2", 100, 90, 120, 2, 8, "손익비 1:2.0 — 양호(책 기준 충족)"},
      {"exactly 1.5", 100, 90, 115, 1.5, 6, "손익비 1:1.5 — 보통"},
      {"exactly 1", 100, 90, 110, 1, 3, "손익비 1:1.0 — 미흡"},
      {"below 1", 100, 90, 105, 0.5, 0, "손익비 1:0.5 — 불리(손실이 기대수익보다 큼)"},
      {"both absent: 20% target over 7% stop", 100, std::nullopt, std::nullopt, 0.2 / 0.07, 8,
       "손익비 1:2.9 — 양호(책 기준 충족)"},
      {"support at the price is replaced by the 7% stop", 100, 100, 114, 14 / 7.0, 8,
       "손익비 1:2.0 — 양호(책 기준 충족)"},
      {"support above the price is replaced", 100, 120, 121, 3, 10, "손익비 1:3.0 — 매우 우수"},
      {"resistance at the price is replaced by the 20% target", 100, 90, 100, 2, 8,
       "손익비 1:2.0 — 양호(책 기준 충족)"},
      {"no risk: price zero", 0, std::nullopt, std::nullopt, inf, 5, "손절폭 계산 불가 — 중립 처리"},
  };
  for (const auto& c : cases) {
    PriceTable t = c.price == 0 ? closes_table({0}) : last_close(c.price);
    double r = dodam::risk_reward_ratio(t, c.support, c.resistance);
    // The difference of two infinities is NaN, so a tolerance says nothing here; the value's kind
    // and sign are checked instead.
    if (std::isinf(c.ratio)) {
      EXPECT_TRUE(std::isinf(r) && r > 0) << c.what;
    } else {
      EXPECT_NEAR(r, c.ratio, 1e-12) << c.what;
    }
    EXPECT_EQ(dodam::score_risk_reward(t, c.support, c.resistance), (ItemScore{c.points, c.text})) << c.what;
  }
  // With no bars there is no last close to measure from, so the ratio is infinite even though both
  // levels are given.
  EXPECT_TRUE(std::isinf(dodam::risk_reward_ratio(PriceTable{}, 90, 110)));
}

// Daily bars for a price-action sum: a flat history, then a last bar with the given volume ratio.
PriceTable accumulation_day() {
  return volume_table(1000, 100, 110, 99, 109, 1600);
}

TEST(PriceActionScore, SumAndScaling) {
  // Best possible: 15 + 15 + 10 + 10 + 10.
  std::vector<double> weekly_closes;
  // Closes run from 50 to 84, 35 bars that end above a rising average, which is stage 2 and the
  // full 15 weekly points.
  for (int i = 0; i < 35; ++i) weekly_closes.push_back(50 + i);
  auto best = dodam::price_action_score(accumulation_day(), closes_table(weekly_closes), monthly(100, 120), "P-지지",
                                        106, 118);  // (118-109)/(109-106) = 3
  EXPECT_EQ(best.raw60, 60);
  EXPECT_EQ(best.score100, 100.0);

  // The five neutral fallbacks: 7.5 + 7.5 + 5 + 5 + 5.
  auto neutral =
      dodam::price_action_score(closes_table({0}), PriceTable{}, PriceTable{}, "", std::nullopt, std::nullopt);
  // The single zero close is both too short for the volume item and without any risk distance, so
  // those two items reach their fallbacks for different reasons.
  EXPECT_EQ(neutral.raw60, 30);
  EXPECT_EQ(neutral.score100, 50.0);
  EXPECT_EQ(neutral.risk_reward.text, "손절폭 계산 불가 — 중립 처리");

  // 15 + 7.5 + 10 + 5 + 10 = 47.5 -> 79.2 (79.1666...).
  auto mid = dodam::price_action_score(last_close(100), PriceTable{}, monthly(100, 120), "P-지지", 90, 130);
  // The empty weekly table contributes 7.5 and the two-bar daily table is too short for volume,
  // which contributes 5. The daily table also supplies the price for the ratio, (130 - 100) / (100
  // - 90) = 3.
  EXPECT_EQ(mid.raw60, 47.5);
  EXPECT_EQ(mid.score100, 79.2);

  auto items = mid.items();
  // A wrong size must stop the test here, because items[2] is indexed below.
  ASSERT_EQ(items.size(), 5u);
  std::vector<std::string_view> keys;
  for (const auto& [k, v] : items) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"월봉추세", "주봉추세", "일봉진입위치", "거래량", "손익비"}));
  EXPECT_EQ(items[2].second->text, "지지선 근처 — 눌림목 매수 후보");
}

// Rounding first would turn 74.99 into 75 and a B; the C shows that the raw score is compared. The
// lower limits 85, 75 and 65 are inclusive.
TEST(Grade, BandsOnUnroundedScores) {
  std::vector<std::pair<double, std::string>> cases = {{100, "A"},   {85, "A"}, {84.9, "B"}, {75, "B"},
                                                       {74.99, "C"}, {65, "C"}, {64.9, "D"}, {0, "D"}};
  for (const auto& [score, grade] : cases) EXPECT_EQ(dodam::grade_of(score), grade) << score;
}

// A daily level of 0.0 is passed over just like an absent one, so the weekly support of 90 is
// used. Once the daily levels hold real prices they win, although the weekly ones are still set.
TEST(ScorecardLevels, DailyFirstThenWeekly) {
  core::PositionLevels levels;
  levels.daily_support = 0.0;
  levels.daily_resistance = std::nullopt;
  levels.weekly_support = 90.0;
  levels.weekly_resistance = 120.0;
  auto l = dodam::scorecard_levels(levels);
  EXPECT_EQ(l.support, 90.0);
  EXPECT_EQ(l.resistance, 120.0);
  levels.daily_support = 95.0;
  levels.daily_resistance = 110.0;
  l = dodam::scorecard_levels(levels);
  EXPECT_EQ(l.support, 95.0);
  EXPECT_EQ(l.resistance, 110.0);
  // With no levels at all both sides stay empty, the input for which the risk-reward item uses its
  // 7% stop and 20% target.
  l = dodam::scorecard_levels(core::PositionLevels{});
  EXPECT_FALSE(l.support);
  EXPECT_FALSE(l.resistance);
}

}  // namespace
