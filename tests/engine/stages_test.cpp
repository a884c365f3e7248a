/*
 * Pins the position reading of classify_stage3, the four signal detectors, and the choice
 * classify_stage4 makes among their results. Most tables come from LevelTable, which puts swing
 * lows and highs at chosen bars around a flat close, so that a threshold can be met exactly or
 * just missed. A swing point counts once five bars have followed it, and many bar numbers here are
 * picked around that rule. The last test runs generated tables through the stage functions and
 * final_verdict twice, with and without a swing search made beforehand, and expects equal answers.
 */
#include "engine/stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/indicators.h"
#include "engine/price_data.h"
#include "engine/verdict.h"
#include "tests/engine/bars.h"

namespace {

using core::InfoMap;
using std::nullopt;
using testbars::LevelTable;

TEST(ClassifyStage3, PositionCodesScoresAndInfoOrder) {
  struct Case {
    const char* name;
    LevelTable daily;
    LevelTable weekly;
    bool with_weekly;
    const char* code;
    // An absent level stays in the info map under its key with an empty value; the key is not left
    // out.
    std::optional<double> d_sup, d_res, w_sup, w_res;
    // With a level on both sides this is the place of the close between them: (10000 - 9000) /
    // (11000 - 9000) × 100 = 50. With one side it is fixed: 15 or 40 for a near or far support, 85
    // or 60 for a near or far resistance. Without levels it is 50.
    double score;
  } cases[] = {
      {"support 9,000 and resistance 11,000 far from 10,000",
       {.dips = {{7, 9000}}, .peaks = {{13, 11000}}},
       {},
       false,
       "P-중립",
       9000,
       11000,
       nullopt,
       nullopt,
       50.0},
      {"only a support 5% below", {.dips = {{8, 9500}}}, {}, false, "P-중립", 9500, nullopt, nullopt, nullopt, 40},
      {"only a support 2% below", {.dips = {{8, 9800}}}, {}, false, "P-지지", 9800, nullopt, nullopt, nullopt, 15},
      {"a support exactly 3% below is near",
       {.dips = {{8, 9700}}},
       {},
       false,
       "P-지지",
       9700,
       nullopt,
       nullopt,
       nullopt,
       15},
      {"a resistance exactly 3% above is near",
       {.peaks = {{8, 10300}}},
       {},
       false,
       "P-저항",
       nullopt,
       10300,
       nullopt,
       nullopt,
       85},
      {"only a resistance 2% above",
       {.peaks = {{8, 10200}}},
       {},
       false,
       "P-저항",
       nullopt,
       10200,
       nullopt,
       nullopt,
       85},
      {"only a resistance 5% above",
       {.peaks = {{8, 10500}}},
       {},
       false,
       "P-중립",
       nullopt,
       10500,
       nullopt,
       nullopt,
       60},
      {"no levels at all", {}, {}, false, "P-중립", nullopt, nullopt, nullopt, nullopt, 50},
      {"the higher support is the weekly one",
       {.dips = {{7, 9000}}, .peaks = {{13, 11000}}},
       {.n = 12, .dips = {{6, 9500}}, .top = 0},
       true,
       "P-중립",
       9000,
       11000,
       9500,
       nullopt,
       // (10000 - 9500) / (11000 - 9500) × 100, rounded to one decimal
       33.3},
      {"just under 97% of the highest high is no new high",
       {.dips = {{8, 9800}}, .top = 10310},
       {},
       false,
       "P-지지",
       9800,
       nullopt,
       nullopt,
       nullopt,
       15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is needed because a default LevelTable still builds bars, as the daily table of the
    // case without levels shows. Having no weekly data means an empty PriceTable.
    const core::PriceTable weekly = c.with_weekly ? c.weekly.build() : core::PriceTable{};
    const auto r = core::classify_stage3(c.daily.build(), weekly);
    EXPECT_EQ(r.code, c.code);
    // The highest high (역대최고가) has no entry in these cases; it appears together with the new-high
    // code, as in NewHighWinsWhateverIsNear.
    const InfoMap want{{{"현재가", 10000.0},
                        {"일봉지지선", c.d_sup},
                        {"일봉저항선", c.d_res},
                        {"주봉지지선", c.w_sup},
                        {"주봉저항선", c.w_res},
                        {"위치점수", c.score}}};
    EXPECT_EQ(r.info, want);
  }
}

TEST(ClassifyStage3, TextsOfEachCode) {
  struct Case {
    LevelTable daily;
    const char* code;
    const char* desc;
  } cases[] = {
      {{.dips = {{8, 9800}}}, "P-지지", "저점/지지선 근처"},
      {{.peaks = {{8, 10200}}}, "P-저항", "고점/저항선 근처"},
      {{}, "P-중립", "지지선과 저항선 사이"},
  };
  for (const auto& c : cases) {
    const auto r = core::classify_stage3(c.daily.build(), {});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.desc, c.desc);
  }
}

TEST(ClassifyStage3, NewHighWinsWhateverIsNear) {
  // Close 10,000 against a highest high of 10,300: 97.1% of it, with a support 2% below.
  LevelTable daily{.dips = {{8, 9800}}, .top = 10300};
  const auto r = core::classify_stage3(daily.build(), {});
  EXPECT_EQ(r.code, "P-신고가");
  EXPECT_EQ(r.desc, "역대 최고점 근접/돌파");
  // The near support is still reported, but the score is 100 and not the 15 that P-지지 would give.
  const InfoMap want{{{"현재가", 10000.0},
                      {"일봉지지선", 9800.0},
                      {"일봉저항선", nullopt},
                      {"주봉지지선", nullopt},
                      {"주봉저항선", nullopt},
                      {"역대최고가", 10300.0},
                      {"위치점수", 100.0}}};
  EXPECT_EQ(r.info, want);

  // Exactly 97% of the highest high still counts.
  LevelTable at_mark{.price = 9700, .top = 10000};
  EXPECT_EQ(core::classify_stage3(at_mark.build(), {}).code, "P-신고가");
}

TEST(ClassifyStage3, MixedQuotesTheWeeklyResistance) {
  // Daily support 2% below, weekly resistance 2.5% above, no daily resistance.
  LevelTable daily{.dips = {{8, 9800}}};
  // Twelve bars with the peak at bar 6 leave five bars on either side of it.
  LevelTable weekly{.n = 12, .peaks = {{6, 10250}}, .top = 0};
  const auto r = core::classify_stage3(daily.build(), weekly.build());
  EXPECT_EQ(r.code, "P-혼조");
  EXPECT_EQ(r.desc,
            "지지선 근처이면서 저항선(10,250)도 +2.5%밖에 안 남음 → 반등 신호가 나와도 저항 돌파 전에는 추격매수 신중");
  // The weekly level does not fill the empty daily entry, though it does serve as the upper end of
  // the score's range.
  EXPECT_EQ(core::info_value(r.info, "일봉저항선"), nullopt);
  EXPECT_EQ(core::info_value(r.info, "주봉저항선"), 10250.0);
  EXPECT_EQ(core::info_value(r.info, "위치점수"), 44.4);  // 200 / 450 × 100
}

TEST(ClassifyStage3, EmptyDailyIsAnError) {
  // An empty weekly table is accepted in the tests above, so it is the empty daily table that
  // throws here.
  EXPECT_THROW(core::classify_stage3(core::PriceTable{}, core::PriceTable{}), std::invalid_argument);
}

// Breakout fixture: yesterday's resistance 10,500 (a swing high at bar 8), closes of 10,000 and a
// volume of 1,000 on every bar before the last.
core::PriceTable breakout_table(double last_close, double last_volume, size_t n = 21) {
  core::PriceTable t = LevelTable{.n = n, .peaks = {{8, 10500}}}.build();
  t.Close.back() = last_close;
  // The high lies above the close, so with a close of 10,499 the bar still trades over the
  // resistance at 10,599. That must not count: the close decides.
  t.High.back() = last_close + 100;
  // The average is taken over the bars before the last one, here 1,000, so a volume of 1,500 is
  // exactly 1.5×. A 20-bar average that took in the last bar would be 1,025 and ask for 1,537.5.
  t.Volume.back() = last_volume;
  return t;
}

core::PriceTable breakout_table_peak_at(size_t peak) {
  // Of 21 bars the last is bar 20. A peak at bar 14 has its five following bars by bar 19,
  // yesterday; a peak at bar 15 has them only by bar 20, today.
  core::PriceTable t = LevelTable{.n = 21, .peaks = {{peak, 10500}}}.build();
  t.Close.back() = 10500;
  t.High.back() = 10500;
  t.Volume.back() = 1500;
  return t;
}

TEST(DetectShootingBreakout, ResistanceAndVolumeThresholds) {
  struct Case {
    const char* name;
    core::PriceTable table;
    bool want;
  } cases[] = {
      {"close on the resistance with exactly 1.5× volume", breakout_table(10500, 1500), true},
      {"volume just short", breakout_table(10500, 1499), false},
      {"close just under the resistance", breakout_table(10499, 3000), false},
      {"well above on heavy volume", breakout_table(10800, 5000), true},
      {"no resistance without swing highs", LevelTable{.n = 21}.build(), false},
      {"one bar", testbars::from_closes({10500}), false},
      {"a swing high whose window closed only today", breakout_table_peak_at(15), false},
      {"the same high one bar earlier stood yesterday", breakout_table_peak_at(14), true},
  };
  // A volume spike more than twenty bars back leaves the average alone; one inside it lifts it.
  core::PriceTable old_spike = breakout_table(10500, 1500, 30);
  // The last bar is 29, so the average covers bars 9 to 28 and bar 8 is the first one outside it.
  old_spike.Volume[8] = 1e6;
  core::PriceTable recent_spike = breakout_table(10500, 1500, 30);
  // This lifts the average to (19 × 1,000 + 1,000,000) / 20 = 50,950, far beyond what a volume of
  // 1,500 can match.
  recent_spike.Volume[20] = 1e6;
  for (const auto& c : cases) EXPECT_EQ(core::detect_shooting_breakout(c.table), c.want) << c.name;
  EXPECT_TRUE(core::detect_shooting_breakout(old_spike));
  EXPECT_FALSE(core::detect_shooting_breakout(recent_spike));
}

// Bounce fixture: a support of 9,700 (swing low at bar 8), closes of 10,000, 25 bars.
core::PriceTable bounce_table(double low_two_bars_ago, double last_volume) {
  core::PriceTable t = LevelTable{.n = 25, .dips = {{8, 9700}}}.build();
  // Bar 23 is too close to the end to become a swing low, so this is a recent touch and the
  // support stays at 9,700.
  t.Low[23] = low_two_bars_ago;
  t.Volume.back() = last_volume;
  return t;
}

TEST(DetectSupportBounce, TouchBounceAndVolume) {
  struct Case {
    const char* name;
    double recent_low, volume;
    bool want;
  } cases[] = {
      {"touched from above, volume exactly the average", 9750, 1000, true},
      {"volume one percent below the average", 9750, 990, false},
      {"touched from below within 3%", 9420, 1000, true},
      {"more than 3% below the support", 9400, 1000, false},
      {"not 2% above the recent low", 9810, 1000, false},
  };
  // The touch may go down to 9,700 × 0.97 = 9,409, so 9,420 counts and 9,400 does not. The rebound
  // needs 2% over the recent low: from 9,750 that is 9,945, which the close of 10,000 passes, but
  // from 9,810 it is 10,006.2.
  for (const auto& c : cases)
    EXPECT_EQ(core::detect_support_bounce(bounce_table(c.recent_low, c.volume)), c.want) << c.name;
  EXPECT_FALSE(core::detect_support_bounce(LevelTable{.n = 25}.build())) << "no support";
}

TEST(DetectLowDefenseFail, SupportOfThreeBarsAgo) {
  auto table = [](double last_close) {
    core::PriceTable t = LevelTable{.n = 25, .dips = {{8, 9700}}}.build();
    t.Close.back() = last_close;
    // The low follows the close down; otherwise the bar would close under its own low.
    t.Low.back() = last_close;
    return t;
  };
  EXPECT_TRUE(core::detect_low_defense_fail(table(9700 * 0.975))) << "2.5% below";
  // The limit itself still holds: 9,700 × 0.98 = 9,506 is no failure, while 9,457.5 is.
  EXPECT_FALSE(core::detect_low_defense_fail(table(9700 * 0.98))) << "exactly 2% below";
  // A swing low whose window was still open three bars ago did not stand then.
  core::PriceTable late_low = LevelTable{.n = 25, .dips = {{18, 9700}}}.build();
  late_low.Close.back() = late_low.Low.back() = 9700 * 0.975;
  EXPECT_FALSE(core::detect_low_defense_fail(late_low)) << "low formed after the reference bar";
  // Dereferencing needs the key to be present, which holds because the signal set lists all four
  // names whether they are on or off.
  EXPECT_FALSE(*core::classify_stage4(late_low).signals.find("S-이탈"));
  core::PriceTable early_low = LevelTable{.n = 25, .dips = {{16, 9700}}}.build();
  early_low.Close.back() = early_low.Low.back() = 9700 * 0.975;
  EXPECT_TRUE(core::detect_low_defense_fail(early_low)) << "low complete at the reference bar";
  // Looking back three bars takes at least four. The next check has four, but no swing low among
  // them.
  EXPECT_FALSE(core::detect_low_defense_fail(testbars::from_closes({100, 90, 80}))) << "three bars";
  EXPECT_FALSE(core::detect_low_defense_fail(testbars::from_closes({100, 90, 80, 70}))) << "no support";
}

// Sixty bars: a steep rally to a peak at bar 29, a pullback to a swing low of 118 at bar 35, a slow
// grind to a slightly higher peak at bar 44 (weaker RSI), a drift lower and a three-day drop.
core::PriceTable divergence_table(double second_peak_close, double final_drop) {
  std::vector<double> c;
  for (int i = 0; i < 20; ++i) c.push_back(100 + (i % 2 ? 1 : -1));
  for (int i = 0; i < 10; ++i) c.push_back(103 + 3 * i);
  for (int i = 0; i < 5; ++i) c.push_back(128 - 2 * i);
  // Closes go 118.5, 121, 120.5, 123, 122.5: a small loss after each gain. That keeps the RSI at
  // the second peak below its value after the rally, which gains 3 on each bar.
  for (int i = 0; i < 10; ++i) c.push_back(120 + i + (i % 2 ? 0 : -1.5));
  c[44] = second_peak_close;
  for (int i = 0; i < 12; ++i) c.push_back(128 - 0.2 * i);
  // The last close is 122 - 2 × final_drop. A drop of 2.5 ends at 117, above 118 × 0.98 = 115.64;
  // a drop of 4 ends at 114, so the support of 118 fails as well.
  for (int i = 0; i < 3; ++i) c.push_back(122 - final_drop * i);
  std::vector<double> h, l;
  for (double x : c) {
    h.push_back(x + 0.5);
    l.push_back(x - 0.5);
  }
  return testbars::from_hlc(h, l, c);
}

TEST(DetectBearishDivergence, HigherHighWithLowerRsi) {
  EXPECT_TRUE(core::detect_bearish_divergence(divergence_table(131, 2.5)));
  // The first peak closes at 103 + 27 = 130, so 131 makes a higher high and 129 does not.
  EXPECT_FALSE(core::detect_bearish_divergence(divergence_table(129, 2.5))) << "lower second high";
  // Six more falling bars push the first peak out of the last 40 bars' swing range.
  core::PriceTable longer = divergence_table(131, 2.5);
  // With 66 bars the last 40 start at bar 26. The first peak, at bar 29, would need bars from 24
  // on, so one swing high is left and there is no pair to compare.
  for (int i = 0; i < 6; ++i) {
    const double c = 116 - i;
    longer.push_back(testbars::day(longer.size()), c, c + 0.5, c - 0.5, c, 1000);
  }
  EXPECT_FALSE(core::detect_bearish_divergence(longer));
  EXPECT_FALSE(*core::classify_stage4(longer).signals.find("S-경고"));
  // A short table has no RSI at all, so no divergence.
  EXPECT_FALSE(core::detect_bearish_divergence(testbars::from_closes({1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})));
}

TEST(DetectBearishDivergence, FlatTopIsTwoEqualHighs) {
  std::vector<double> c;
  for (int i = 0; i < 20; ++i) c.push_back(100 + (i % 2 ? 1 : -1));
  for (int i = 0; i < 20; ++i) c.push_back(101 + 2 * i);  // up to 139 at bar 39
  c.push_back(145);
  c.push_back(145);
  for (int i = 0; i < 18; ++i) c.push_back(140 - 1.5 * i);
  const auto t = testbars::from_closes(c);
  const auto highs = core::detail::swing_indices(t, t.size() - 40, t.size(), 5).highs;
  // Both bars of the flat top count as swing highs. This is checked first because the result below
  // would also be false if no highs were found at all.
  ASSERT_EQ(highs, (std::vector<size_t>{40, 41}));
  EXPECT_FALSE(core::detect_bearish_divergence(t));
}

TEST(ClassifyStage4, SeverityDecidesTheLeadingSignal) {
  // Failed defence together with a rebound from a lower support.
  core::PriceTable fail_and_bounce = LevelTable{.n = 25, .dips = {{8, 9700}, {14, 9200}}}.build();
  // The low of 9,250 touches the support of 9,200, and the close set next, 9,457.5, is 2.2% above
  // it. The same close is 2.5% under the older support of 9,700, so both signals fire.
  fail_and_bounce.Low[23] = 9250;
  fail_and_bounce.Close.back() = fail_and_bounce.Low.back() = 9700 * 0.975;

  // Breakout through 10,100 on 1.5× volume right after touching the support of 9,700.
  core::PriceTable breakout_and_bounce = LevelTable{.n = 25, .dips = {{8, 9700}}, .peaks = {{14, 10100}}}.build();
  // Bar 22 still counts as a recent low, like bar 23 in the bounce fixture. The close of 10,150 is
  // 4.1% above it.
  breakout_and_bounce.Low[22] = 9750;
  breakout_and_bounce.Close.back() = 10150;
  breakout_and_bounce.High.back() = 10200;
  breakout_and_bounce.Volume.back() = 1500;

  struct Case {
    const char* name;
    core::PriceTable table;
    const char* code;
    const char* desc;
    std::vector<bool> flags;  // S-경고, S-돌파, S-반등, S-이탈
  } cases[] = {
      {"divergence beats a failed defence",
       divergence_table(131, 4),
       "S-경고",
       "하락 다이버전스 발생 → 추세가 끝나가는지 점검, O:일부 매도 / X:물량 유지",
       {true, false, false, true}},
      {"failed defence beats a rebound",
       fail_and_bounce,
       "S-이탈",
       "저점 방어 안 됨 → O:대기 / X:추가 반등 신호 대기",
       {false, false, true, true}},
      {"breakout beats a rebound",
       breakout_and_bounce,
       "S-돌파",
       "거래량 동반 슈팅으로 고점/저항 돌파 → O:추격매수(물량증대) / X:거래량 붙을 때까지 대기",
       {false, true, true, false}},
      {"rebound alone",
       bounce_table(9750, 1000),
       "S-반등",
       "지지를 받고 반등 발생 → O:추격매수(물량증대) / X:반등 나올 때까지 대기",
       {false, false, true, false}},
      {"nothing on",
       testbars::from_closes({100, 101}),
       "S-관망",
       "뚜렷한 신호 없음 (저점 방어 중) → 대기",
       {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = core::classify_stage4(c.table);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.desc, c.desc);
    // Every signal that fires stays on in the set; severity only picks which one gives the code
    // and the text.
    const core::SignalSet want{
        {{"S-경고", c.flags[0]}, {"S-돌파", c.flags[1]}, {"S-반등", c.flags[2]}, {"S-이탈", c.flags[3]}}};
    EXPECT_EQ(r.signals, want);
  }
}

TEST(ClassifyStage4, OneBarIsAnError) {
  // Two bars are the shortest table accepted, as in the case with nothing on. The breakout
  // detector by itself answers false for one bar and does not throw.
  EXPECT_THROW(core::classify_stage4(testbars::from_closes({100})), std::invalid_argument);
  EXPECT_THROW(core::classify_stage4(core::PriceTable{}), std::invalid_argument);
}

}  // namespace

namespace {

// A random walk with a 20-bar swing; the last bar jumps on heavy volume every other table, so
// breakouts and bounces occur too, and falls hard on some of the others.
core::PriceTable walk(size_t n, uint64_t seed) {
  auto next = [&seed] {
    // The arithmetic wraps at 64 bits by design of unsigned types. The shift keeps the top 53
    // bits, which a double holds exactly, and dividing by 2^53 brings them below 1.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;  // [0, 1)
  };
  core::PriceTable t;
  double p = 10000;
  for (size_t i = 0; i < n; ++i) {
    const double o = p;
    // The factor stays between 0.96 and 1.04, so the price cannot reach zero or change sign.
    p *= 1 + (next() - 0.5) * 0.04 + 0.02 * std::sin(static_cast<double>(i) * 0.314);
    double v = 1000 * (1 + next());
    // Here seed is the running state of the generator, not the argument. Its last two bits repeat
    // every four draws and each bar takes four, so the branch still follows the starting seed: of
    // 1 to 12, the odd ones jump, 2, 6 and 10 fall, and 4, 8 and 12 do neither.
    if (i + 1 == n && seed % 2) {
      p = o * 1.05;
      v *= 4;
    } else if (i + 1 == n && seed % 4 == 0) {
      p = o * 0.93;  // through yesterday's support
    }
    t.push_back(testbars::day(i), o, std::max(o, p) * (1 + next() * 0.01), std::min(o, p) * (1 - next() * 0.01), p, v);
  }
  return t;
}

}  // namespace

TEST(SharedSwingSearch, GivesTheSameReadingAsEachSearchingAlone) {
  std::vector<core::PriceTable> tables;
  // Two bars are the least classify_stage4 takes. Eleven are the fewest that hold a swing point
  // with five bars on either side, and with twelve yesterday's view has eleven.
  for (size_t n : {size_t{2}, size_t{5}, size_t{11}, size_t{12}, size_t{40}, size_t{300}, size_t{1200}})
    for (uint64_t seed = 1; seed <= 12; ++seed) tables.push_back(walk(n, seed));
  // Swing points six bars from the end: complete today, not yet yesterday.
  tables.push_back(LevelTable{.n = 40, .dips = {{10, 9000}, {34, 9800}}, .peaks = {{20, 10300}, {34, 10400}}}.build());
  tables.push_back(LevelTable{.n = 40, .dips = {{34, 9950}}, .peaks = {{34, 10100}}}.build());
  int signals = 0;
  for (size_t k = 0; k < tables.size(); ++k) {
    {
      SCOPED_TRACE(::testing::Message() << "table " << k);
      const core::PriceTable& daily = tables[k];
      const core::PriceTable weekly = core::fetch_weekly(daily);
      // One search over the whole table. It includes points completed only today, such as bar 34
      // of 40, which a detector looking from an earlier bar has to leave out to agree with its own
      // search.
      const auto swings = core::detail::swing_indices(daily, 0, daily.size(), 5);

      const auto p_alone = core::classify_stage3(daily, weekly);
      const auto p_shared = core::classify_stage3(daily, weekly, core::STAGE3_NEAR_PCT, &swings);
      EXPECT_EQ(p_shared.code, p_alone.code);
      EXPECT_EQ(p_shared.desc, p_alone.desc);
      EXPECT_TRUE(p_shared.info == p_alone.info);

      const auto s_alone = core::classify_stage4(daily);
      const auto s_shared = core::classify_stage4(daily, &swings);
      EXPECT_EQ(s_shared.code, s_alone.code);
      EXPECT_TRUE(s_shared.signals == s_alone.signals);
      signals += s_alone.code != "S-관망";

      // The verdict reads the levels on the two buy signals, whatever the table's own signal.
      for (std::string_view code :
           {std::string_view(s_alone.code), std::string_view("S-돌파"), std::string_view("S-반등")}) {
        core::VerdictInputs in;
        in.daily = &daily;
        const auto v_alone = core::final_verdict(code, s_alone.signals, in);
        // Nothing else changes between the two calls, so a different verdict can come only from
        // the shared swings. The inputs hold pointers, and both the table and the swings outlive
        // them.
        in.daily_swings = &swings;
        const auto v_shared = core::final_verdict(code, s_alone.signals, in);
        EXPECT_EQ(v_shared.action, v_alone.action) << code;
        EXPECT_EQ(v_shared.reason, v_alone.reason) << code;
        EXPECT_EQ(v_shared.score, v_alone.score) << code;
      }
    }
  }
  EXPECT_GT(signals, 5);  // the tables reach the detectors, not only S-관망
}
