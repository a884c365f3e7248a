/*
 * Checks how final_verdict turns a signal code and optional evidence into an action, a reason text
 * and a score, and how get_price_stats derives its figures from daily bars. Fixed codes ignore the
 * evidence. The two buy codes start from a base score and text, gain 8 for a confirmation, lose 10
 * for a caution, and list confirmations before cautions. The helpers build tables from round
 * numbers so that the expected texts can be worked out by hand. VerdictInputs takes pointers, so
 * the tables must outlive the call.
 */
#include "engine/verdict.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/numfmt.h"
#include "tests/engine/bars.h"

namespace {

using core::NaN;
using core::PriceTable;
using core::Verdict;
using core::VerdictInputs;
using testbars::LevelTable;

// Expected reasons are built by appending to these texts, so wording, spaces and line breaks must
// match the engine byte for byte.
const std::string kBreakoutBase = "거래량을 동반한 슈팅으로 고점/저항 돌파 → 추격 매수(물량 증대) 고려";
const std::string kBounceBase = "지지선을 지지받고 반등 발생 → 추격 매수(물량 증대) 고려";
const std::string kWeak = "\n  → 위험 요소가 다수 겹쳐 신호 강도 대비 진입 근거가 약함";

const std::string kMaUp = "주가>20일선>60일선 정배열 — 단중기 추세 양호";
const std::string kMaDown = "주가<20일선<60일선 역배열 — 단중기 추세는 아직 하락 쪽";
const std::string kGolden = "MACD 골든크로스 발생 — 모멘텀이 막 상승 전환";

// All three checks are non-fatal, so a wrong verdict shows action, reason and score together.
// Failures are reported at these lines, which is why the loops name their case with SCOPED_TRACE.
void expect_verdict(const Verdict& v, const std::string& action, const std::string& reason, double score) {
  EXPECT_EQ(core::to_text(v.action), action);
  EXPECT_EQ(v.reason, reason);
  EXPECT_DOUBLE_EQ(v.score, score);
}

// Takes the foreign figures first, while push_back wants the institutional one first. The length
// of foreign sets the row count, so inst must be at least as long. derive is called once all rows
// are in.
core::InvestorFlowTable flow(const std::vector<double>& foreign, const std::vector<double>& inst) {
  core::InvestorFlowTable t;
  for (size_t i = 0; i < foreign.size(); ++i) t.push_back(testbars::day(i), inst[i], foreign[i], NaN, NaN);
  t.derive();
  return t;
}

// A steady rise of 20 a day from 9,000 (price > MA20 > MA60), then `tail` appended.
std::vector<double> uptrend(size_t n, std::vector<double> tail = {}) {
  std::vector<double> c;
  for (size_t i = 0; i < n; ++i) c.push_back(9000 + 20.0 * static_cast<double>(i));
  c.insert(c.end(), tail.begin(), tail.end());
  return c;
}

// Falls by 50 a day from 20,000. last_jump replaces the last close with the one before it plus the
// jump, so it needs n of at least 2: falling(35, 400) ends at 18,350 + 400 = 18,750.
std::vector<double> falling(size_t n, std::optional<double> last_jump = std::nullopt) {
  std::vector<double> c;
  for (size_t i = 0; i < n; ++i) c.push_back(20000 - 50.0 * static_cast<double>(i));
  if (last_jump) c.back() = c[c.size() - 2] + *last_jump;
  return c;
}

TEST(FinalVerdict, FixedOutcomesIgnoreEveryInput) {
  // Inputs that would add cautions to a buy signal.
  const PriceTable daily = testbars::from_closes(falling(200));
  core::Fundamentals f;
  f.PER = "99.0배";
  f.PER값 = 99.0;
  const auto fl = flow({-5, -5, -5}, {5, 5, 5});
  const VerdictInputs in{.daily = &daily, .fundamentals = &f, .foreign_daily = &fl};
  struct Case {
    const char* code;
    const char* action;
    const char* reason;
    double score;
  } cases[] = {
      {"S-경고", "비중축소검토",
       "하락 다이버전스 발생 → 추세가 끝나가는지 점검 필요, 일부 매도 후 나머지 물량 유지 고려", 0},
      {"S-이탈", "진입보류", "저점 방어에 실패 → 매수는 보류하고 추가 하락 여부를 관망", 10},
      {"S-관망", "보유유지", "뚜렷한 매수·매도 신호가 없는 상태 → 기존 물량을 유지하며 대기", 50},
      {"", "판정불가", "알고리즘 신호를 판정하지 못했습니다", 50},
      {"S-기타", "판정불가", "알고리즘 신호를 판정하지 못했습니다", 50},
  };
  // The same outcome is wanted with and without evidence. The empty code and the unknown one share
  // a single fallback.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    expect_verdict(core::final_verdict(c.code, {}, in), c.action, c.reason, c.score);
    expect_verdict(core::final_verdict(c.code), c.action, c.reason, c.score);
  }
}

// These scores, 60 for a bounce and 70 for a breakout, are the base from which the sums in the
// later tests start.
TEST(FinalVerdict, BuySignalsWithoutInputsKeepTheirBase) {
  expect_verdict(core::final_verdict("S-반등"), "매수검토", kBounceBase, 60);
  expect_verdict(core::final_verdict("S-돌파"), "매수검토", kBreakoutBase, 70);
  // Inputs too short or empty add nothing.
  const PriceTable one = testbars::from_closes({100});
  const core::Fundamentals none;
  const core::InvestorFlowTable no_rows;
  expect_verdict(core::final_verdict("S-돌파", {}, {.daily = &one, .fundamentals = &none, .foreign_daily = &no_rows}),
                 "매수검토", kBreakoutBase, 70);
}

TEST(FinalVerdict, DailyEvidenceExamples) {
  // Resistance 1.5% above, nothing below.
  const PriceTable near_res = LevelTable{.peaks = {{8, 10150}}}.build();
  // The price works out at 10,000, so 10,200 lies exactly 2.0% above it and shows that the limit
  // for a near resistance is inclusive.
  const PriceTable at_2pct = LevelTable{.peaks = {{8, 10200}}}.build();
  // A swing high six bars from the end exists today but did not yesterday: it is not used.
  const PriceTable only_today = LevelTable{.peaks = {{14, 10150}}}.build();
  // Reward 1,500 against risk 1,000: exactly 1.5 is acceptable.
  const PriceTable rr_15 = LevelTable{.dips = {{8, 9000}}, .peaks = {{13, 11500}}}.build();
  // No resistance: the target is 20% above the price (reward 2,000 against risk 1,500).
  const PriceTable no_res = LevelTable{.dips = {{8, 8500}}}.build();
  // Support 10% below, resistance 5% above: reward 500 against risk 1,000.
  const PriceTable poor_rr = LevelTable{.dips = {{8, 9000}}, .peaks = {{13, 10500}}}.build();
  // Sixty rising bars with a swing high of 10,780 and a swing low of 9,680 around a close of 10,180.
  std::vector<double> c = uptrend(60), h, l;
  for (double x : c) h.push_back(x + 50), l.push_back(x - 50);
  // A steady rise has no swing points of its own, so the two planted values are the only levels.
  // Reward 600 against risk 500 gives 1.2, short of the 1.5 that passes.
  h[30] = 10780;
  l[45] = 9680;
  const PriceTable rr_12 = testbars::from_hlc(h, l, c);
  // Rising, a three-day pullback and a jump: MACD crosses its signal on the last bar.
  const PriceTable golden = testbars::from_closes(uptrend(70, {10340, 10300, 10260, 10660}));
  const auto three_days = flow({1000, 2000, 3000}, {10, 10, 10});

  // A ratio caution costs 10 and also caps the score at 59: rr_12 would reach 70 + 8 - 10 = 68 and
  // comes out at 59, while poor_rr is already down to 50. A score of 60 still carries the plain
  // buy action; 59 and 50 carry the guarded one.
  struct Case {
    const char* name;
    const char* code;
    VerdictInputs in;
    const char* action;
    std::string reason;
    double score;
  } cases[] = {
      {"near resistance only",
       "S-돌파",
       {.daily = &near_res},
       "매수검토",
       kBreakoutBase + "\n  ⚠ 주의: 저항선 10,150 근접(+1.5%) — 돌파 확인 전 추격매수는 신중히",
       60},
      {"resistance exactly 2% above is near",
       "S-돌파",
       {.daily = &at_2pct},
       "매수검토",
       kBreakoutBase + "\n  ⚠ 주의: 저항선 10,200 근접(+2.0%) — 돌파 확인 전 추격매수는 신중히",
       60},
      {"levels as they stood yesterday", "S-돌파", {.daily = &only_today}, "매수검토", kBreakoutBase, 70},
      {"ratio exactly 1.5", "S-반등", {.daily = &rr_15}, "매수검토", kBounceBase, 60},
      {"20% target without resistance",
       "S-반등",
       {.daily = &no_res},
       "매수검토(주의)",
       kBounceBase +
           "\n  ⚠ 주의: 손익비 1:1.33 — 목표가(저항선)는 가깝고 손절폭(지지선)은 멀어 기대수익 대비 위험이 큼",
       50},
      {"ratio 0.5, cap does not bite",
       "S-반등",
       {.daily = &poor_rr},
       "매수검토(주의)",
       kBounceBase +
           "\n  ⚠ 주의: 손익비 1:0.50 — 목표가(저항선)는 가깝고 손절폭(지지선)은 멀어 기대수익 대비 위험이 큼",
       50},
      {"ratio 1.2 with 정배열 is capped at 59",
       "S-돌파",
       {.daily = &rr_12},
       "매수검토(주의)",
       kBreakoutBase + "\n  ✓ 확인: " + kMaUp +
           "\n  ⚠ 주의: 손익비 1:1.20 — 목표가(저항선)는 가깝고 손절폭(지지선)은 멀어 기대수익 대비 위험이 큼",
       59},
      {"three confirmations",
       "S-돌파",
       {.daily = &golden, .foreign_daily = &three_days},
       "매수검토",
       kBreakoutBase + "\n  ✓ 확인: " + kMaUp + " / " + kGolden +
           " / 외국인 최근 3거래일 연속 순매수(합계 +6,000주) — 수급이 매수 신호를 뒷받침",
       94},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_verdict(core::final_verdict(c.code, {}, c.in), c.action, c.reason, c.score);
  }
}

TEST(FinalVerdict, ManyCautionsFloorAtZeroAndAddClosingLine) {
  core::Fundamentals f;
  f.PER = "60.00배";
  f.PER값 = 60.0;
  f.재무경고 = "부채비율 250%로 재무 부담이 큼";
  f.매출성장률 = "-3.2%";
  f.매출성장률값 = -3.2;
  const std::string fundamentals_cautions =
      "밸류에이션 부담(PER 60배) — 미래 성장을 상당 부분 선반영한 가격일 수 있음 / 부채비율 250%로 재무 부담이 큼 / "
      "매출 역성장(전년비 -3.2%) — 성장성 둔화 신호";
  // 60 - 3 × 10 = 30, which is low enough to hold off. Three cautions bring the closing line; the
  // two cautions of the 200 falling bars in the next test do not.
  expect_verdict(core::final_verdict("S-반등", {}, {.fundamentals = &f}), "진입보류",
                 kBounceBase + "\n  ⚠ 주의: " + fundamentals_cautions + kWeak, 30);

  // Seven cautions: near resistance, poor ratio, overextended rally, three from the record, one
  // from the flow.
  const PriceTable daily = LevelTable{.dips = {{8, 7900}}, .peaks = {{12, 10150}}}.build();
  const auto fl = flow({-200, -200, -200, -200, -200}, {100, 100, 100, 100, 100});
  // Reward 150 against risk 2,100 gives 0.07, and 10,000 / 7,900 is a rise of 27% from the low.
  // The five flow days sum to +500 and -1,000. The score would be 60 - 70 = -10 and stops at 0.
  const Verdict v = core::final_verdict("S-반등", {}, {.daily = &daily, .fundamentals = &f, .foreign_daily = &fl});
  expect_verdict(
      v, "진입보류",
      kBounceBase + "\n  ⚠ 주의: 저항선 10,150 근접(+1.5%) — 돌파 확인 전 추격매수는 신중히 / " +
          "손익비 1:0.07 — 목표가(저항선)는 가깝고 손절폭(지지선)은 멀어 기대수익 대비 위험이 큼 / " +
          "최근 저점 대비 이미 +27% 급등한 상태 — 단기 되돌림 가능성 염두 / " + fundamentals_cautions +
          " / 수급 엇갈림: 최근 5일 기관 순매수 +500주 vs 외국인 순매도 -1,000주 — 외국인 동반 매수 확인 필요" + kWeak,
      0);
}

TEST(FinalVerdict, BarCountsGateTheTrendTests) {
  // Closes from 20,000 down to 10,050 average 15,025. The gap is expressed relative to the price,
  // not to the average: -4,975 / 10,050 = -49.5%.
  const std::string ma200 = "200일선(15,025) 아래(-49.5%) — 장기 추세는 아직 하락 국면";
  // The cases come in pairs on either side of a minimum bar count: 200 for the long average, 60
  // for the order of the averages, 35 for MACD. One bar fewer drops the test silently instead of
  // judging on too little data.
  struct Case {
    const char* name;
    std::vector<double> closes;
    std::vector<std::string> confirmations, cautions;
  } cases[] = {
      {"200 falling bars", falling(200), {}, {ma200, kMaDown}},
      {"199 skip the 200-day test", falling(199), {}, {kMaDown}},
      {"60 keep the order test", falling(60), {}, {kMaDown}},
      {"59 skip it too", falling(59), {}, {}},
      {"35 bars see the golden cross", falling(35, 400.0), {kGolden}, {}},
      {"34 skip MACD", falling(34, 400.0), {}, {}},
  };
  auto joined = [](const std::vector<std::string>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? " / " : "") + v[i];
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PriceTable daily = testbars::from_closes(c.closes);
    std::string reason = kBreakoutBase;
    if (!c.confirmations.empty()) reason += "\n  ✓ 확인: " + joined(c.confirmations);
    if (!c.cautions.empty()) reason += "\n  ⚠ 주의: " + joined(c.cautions);
    // The factors are doubles, so the unsigned counts are converted before the subtraction and
    // cannot wrap. For 200 falling bars this gives 70 - 2 × 10 = 50.
    const double score = 70.0 + 8.0 * c.confirmations.size() - 10.0 * c.cautions.size();
    const Verdict v = core::final_verdict("S-돌파", {}, {.daily = &daily});
    EXPECT_EQ(v.reason, reason);
    EXPECT_DOUBLE_EQ(v.score, score);
  }
}

// The rules read the numbers; the texts only go into the cautions.
TEST(FinalVerdict, ValuationAndRevenue) {
  // A PER of 50 or more is a caution by itself; a lower or missing one needs a comparison text
  // that calls it dearer than average. Halves are not rounded up in the text: 72.5 prints as 72
  // and 1234.5 as 1234. Growth must be strictly below zero, so 0.0 and -0.0 raise nothing.
  struct Case {
    std::optional<double> per;
    std::optional<std::string> comparison;
    std::optional<double> growth;
    std::string caution;  // empty: none
  } cases[] = {
      {35.2,
       "5년 평균 대비 평균보다 비쌈",
       {},
       "밸류에이션 부담(PER 35배) — 미래 성장을 상당 부분 선반영한 가격일 수 있음"},
      {{}, "평균보다 비쌈", {}, "밸류에이션 부담(PER 고평가) — 미래 성장을 상당 부분 선반영한 가격일 수 있음"},
      {50.0, {}, {}, "밸류에이션 부담(PER 50배) — 미래 성장을 상당 부분 선반영한 가격일 수 있음"},
      {72.5, {}, {}, "밸류에이션 부담(PER 72배) — 미래 성장을 상당 부분 선반영한 가격일 수 있음"},
      {1234.5, {}, {}, "밸류에이션 부담(PER 1234배) — 미래 성장을 상당 부분 선반영한 가격일 수 있음"},
      {49.99, "5년 평균 대비 저렴", {}, ""},
      {{}, {}, {}, ""},
      {{}, {}, -3.2, "매출 역성장(전년비 -3.2%) — 성장성 둔화 신호"},
      {{}, {}, -0.1, "매출 역성장(전년비 -0.1%) — 성장성 둔화 신호"},
      {{}, {}, 12.3, ""},
      {{}, {}, 0.0, ""},
      {{}, {}, -0.0, ""},
  };
  for (const auto& c : cases) {
    core::Fundamentals f;
    // A missing PER still gets a text, the dash, so the dereference in the trace below always has
    // a value.
    f.PER = c.per ? numfmt::format(*c.per, ".2f") + "배" : "-";
    f.PER값 = c.per;
    f.PER비교 = c.comparison;
    if (c.growth) f.매출성장률 = numfmt::format(*c.growth, "+.1f") + "%";
    f.매출성장률값 = c.growth;
    f.시가총액 = "1조원";  // the record is never empty here
    const Verdict v = core::final_verdict("S-돌파", {}, {.fundamentals = &f});
    SCOPED_TRACE(*f.PER + " " + f.매출성장률.value_or("(none)"));
    if (c.caution.empty()) {
      EXPECT_EQ(v.reason, kBreakoutBase);
      EXPECT_EQ(v.score, 70);
    } else {
      EXPECT_EQ(v.reason, kBreakoutBase + "\n  ⚠ 주의: " + c.caution);
      EXPECT_EQ(v.score, 60);
    }
  }
}

TEST(FinalVerdict, FlowEvidence) {
  const std::string conf = "\n  ✓ 확인: ";
  const std::string caution = "\n  ⚠ 주의: ";
  // Sums cover at most the last five rows, the run the last three. In the third case the first row
  // of ±1,000,000 drops out, leaving 5 × 10 = 50, 5 × -1 = -5 and a run of 30. A run total of
  // 6,001.8 prints as 6,001, cut and not rounded. A NaN or a zero ends the run, while the sums
  // merely skip the NaN.
  struct Case {
    const char* name;
    core::InvestorFlowTable table;
    std::string tail;
  } cases[] = {
      {"two rows: split flow but no three-day run", flow({500, 700}, {-300, -100}),
       caution + "수급 엇갈림: 최근 5일 외국인 순매수 +1,200주 vs 기관 순매도 -400주 — 기관 동반 매수 확인 필요"},
      {"institutions buy, foreigners sell", flow({-1500, 200, -10}, {1000, 0, 234567}),
       caution + "수급 엇갈림: 최근 5일 기관 순매수 +235,567주 vs 외국인 순매도 -1,310주 — 외국인 동반 매수 확인 필요"},
      {"only the last five rows count", flow({-1e6, 10, 10, 10, 10, 10}, {1e6, -1, -1, -1, -1, -1}),
       conf + "외국인 최근 3거래일 연속 순매수(합계 +30주) — 수급이 매수 신호를 뒷받침" + caution +
           "수급 엇갈림: 최근 5일 외국인 순매수 +50주 vs 기관 순매도 -5주 — 기관 동반 매수 확인 필요"},
      {"total truncated to a whole number", flow({1000.7, 2000.6, 3000.5}, {1, 1, 1}),
       conf + "외국인 최근 3거래일 연속 순매수(합계 +6,001주) — 수급이 매수 신호를 뒷받침"},
      {"a missing day breaks the run, sums skip it", flow({5, NaN, 5, 5}, {-1, -1, NaN, -1}),
       caution + "수급 엇갈림: 최근 5일 외국인 순매수 +15주 vs 기관 순매도 -3주 — 기관 동반 매수 확인 필요"},
      {"a zero day breaks the run", flow({5, 0, 5}, {1, 1, 1}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = core::final_verdict("S-반등", {}, {.foreign_daily = &c.table});
    EXPECT_EQ(v.reason, kBounceBase + c.tail);
  }
}

TEST(PriceStats, ShortAndLongTables) {
  // A single bar has no earlier close, so change and returns are listed with empty values. High
  // and low come from the bar's own range, and turnover is close times volume: 100 × 500 = 50,000.
  const PriceTable one = testbars::from_hlc({110}, {90}, {100}, 500);
  const core::InfoMap single = core::get_price_stats(one);
  const core::InfoMap want_single{{{"현재가", 100.0},
                                   {"전일대비", std::nullopt},
                                   {"등락률", std::nullopt},
                                   {"52주최고", 110.0},
                                   {"52주최저", 90.0},
                                   {"거래량", 500.0},
                                   {"거래대금", 50000.0},
                                   {"수익률_1M", std::nullopt},
                                   {"수익률_3M", std::nullopt},
                                   {"수익률_6M", std::nullopt},
                                   {"수익률_1Y", std::nullopt}}};
  EXPECT_EQ(single, want_single);

  // 253 bars: the first bar falls out of the 52-week window; every return has its base.
  std::vector<double> c(253, 100), h(253, 101), l(253, 99);
  // Bar 0 lies outside the last 252 bars, so its 500 and 1 must not appear as extremes. Its close
  // of 100 is still the base of the one-year return, which looks back 252 bars from bar 252.
  h[0] = 500;
  l[0] = 1;
  // The bases sit 21, 63 and 126 bars before the last: 100 / 80 is +25%, 100 / 125 is -20%, and a
  // base of zero gives no return. These closes of 80 and 0 leave the 52-week low at 99, because it
  // is taken from the lows.
  c[252 - 21] = 80;
  c[252 - 63] = 125;
  c[252 - 126] = 0;
  c[251] = 80;
  const auto m = core::get_price_stats(testbars::from_hlc(h, l, c));
  EXPECT_EQ(core::info_value(m, "전일대비"), 20.0);
  EXPECT_EQ(core::info_value(m, "등락률"), 25.0);
  EXPECT_EQ(core::info_value(m, "52주최고"), 101.0);
  EXPECT_EQ(core::info_value(m, "52주최저"), 99.0);
  EXPECT_EQ(core::info_value(m, "수익률_1M"), 25.0);
  // A missing return becomes NaN, which fails the comparison instead of dereferencing an empty
  // optional.
  EXPECT_NEAR(core::info_value(m, "수익률_3M").value_or(NaN), -20.0, 1e-9);
  EXPECT_EQ(core::info_value(m, "수익률_6M"), std::nullopt) << "base of zero";
  EXPECT_EQ(core::info_value(m, "수익률_1Y"), 0.0);

  // Exactly n bars is not enough for the n-bar return.
  const auto m21 = core::get_price_stats(testbars::from_closes(std::vector<double>(21, 100)));
  EXPECT_EQ(core::info_value(m21, "수익률_1M"), std::nullopt);
  const auto m22 = core::get_price_stats(testbars::from_closes(std::vector<double>(22, 100)));
  EXPECT_EQ(core::info_value(m22, "수익률_1M"), 0.0);
  // A previous close of zero still allows a difference; only the percentage, which would divide by
  // it, stays empty.
  const auto zero_prev = core::get_price_stats(testbars::from_closes({0, 100}));
  EXPECT_EQ(core::info_value(zero_prev, "전일대비"), 100.0);
  EXPECT_EQ(core::info_value(zero_prev, "등락률"), std::nullopt);

  EXPECT_THROW(core::get_price_stats(PriceTable{}), std::invalid_argument);
}

}  // namespace
