// The three snapshot items, the full score and the blend.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/numfmt.h"
#include "scorecard/scorecard.h"

namespace {

using dodam::ItemScore;

// A record with the three figures the item reads, their texts written as the sources write them.
core::Fundamentals record(std::optional<double> growth, std::optional<double> margin, std::optional<double> per) {
  core::Fundamentals f;
  // This text is set even when all three figures are missing. Such a record therefore differs from
  // a default-constructed one, and the tests below expect different notes for the two.
  f.기준 = "2025년 연간 실적";
  // The sign is always written, so 12.0 becomes "+12.0%". A missing growth leaves its text unset,
  // whereas the other two figures become "-".
  if (growth) f.매출성장률 = numfmt::format(*growth, "+.1f") + "%";
  f.영업이익률 = margin ? numfmt::format(*margin, ".1f") + "%" : "-";
  f.PER = per ? numfmt::format(*per, ".2f") + "배" : "-";
  f.매출성장률값 = growth;
  f.영업이익률값 = margin;
  f.PER값 = per;
  return f;
}

TEST(Fundamentals, NotesAndLimits) {
  struct Case {
    const char* what;
    core::Fundamentals f;
    double points;
    std::string text;
  };
  // Scores start from 10. Growth from 10% adds 5, margin from 10% adds 3 and a PER from 50 takes
  // 3, so the first case is 10 + 5 + 3 - 3 = 15. The PER values 50.5 and 1234.5 lie exactly
  // halfway and are written with their even neighbours, 50 and 1234.
  std::vector<Case> cases = {
      {"all three notes", record(12.0, 15.2, 60.0), 15, "매출성장률 +12.0%; 영업이익률 15.2%; PER 60배(밸류 부담)"},
      {"all negative, limited to 0", record(-5.0, -2.0, 55.0), 0, "매출 역성장(-5.0%); 영업적자; PER 55배(밸류 부담)"},
      {"no figures are skipped", record(std::nullopt, std::nullopt, std::nullopt), 10, "특이사항 없음"},
      {"growth exactly 10% counts", record(10.0, std::nullopt, std::nullopt), 15, "매출성장률 +10.0%"},
      {"growth exactly 0% gives nothing", record(0.0, 9.9, 49.99), 10, "특이사항 없음"},
      {"margin exactly 10%", record(std::nullopt, 10.0, std::nullopt), 13, "영업이익률 10.0%"},
      {"PER in the thousands", record(std::nullopt, std::nullopt, 1234.5), 7, "PER 1234배(밸류 부담)"},
      {"PER exactly 50 rounds its note to even", record(std::nullopt, std::nullopt, 50.5), 7, "PER 50배(밸류 부담)"},
      {"best case is 18", record(30.0, 20.0, 10.0), 18, "매출성장률 +30.0%; 영업이익률 20.0%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dodam::score_fundamentals(&c.f), (ItemScore{c.points, c.text})) << c.what;
  }
  const ItemScore none{10, "재무 데이터 없음 — 중립 처리"};
  EXPECT_EQ(dodam::score_fundamentals(nullptr), none);
  core::Fundamentals empty;
  // A null pointer and an empty record count as the same thing, no data. The score is the same 10
  // as for a record without figures, so only the text tells them apart.
  EXPECT_EQ(dodam::score_fundamentals(&empty), none);
}

TEST(IndustryGrowth, ThemesSortedByCharacterCode) {
  // The input is deliberately out of order: the themes have to come out sorted whatever order they
  // are passed in.
  EXPECT_EQ(dodam::score_industry_growth({"반도체", "로봇·자동화"}),
            (ItemScore{10, "성장산업 테마(로봇·자동화, 반도체) 해당"}));
  EXPECT_EQ(dodam::score_industry_growth({"반도체"}), (ItemScore{10, "성장산업 테마(반도체) 해당"}));
  // A repeated theme is listed once, and more themes do not add points: one or several give 10.
  EXPECT_EQ(dodam::score_industry_growth({"반도체", "인공지능(AI)", "반도체"}),
            (ItemScore{10, "성장산업 테마(반도체, 인공지능(AI)) 해당"}));
  EXPECT_EQ(dodam::score_industry_growth({}),
            (ItemScore{5, "고정 성장테마(AI/반도체/로봇·자동화/원전·전력인프라/바이오·헬스케어) 밖 — 중립"}));
}

// A flow table from per-row foreign and institutional net buying (oldest first) and optional
// holding rates.
core::InvestorFlowTable flow(const std::vector<double>& foreign, const std::vector<double>& inst,
                             const std::vector<double>& rate = {}) {
  core::InvestorFlowTable t;
  core::Date d = core::make_date(2025, 3, 3);
  // The table takes the institutional figure before the foreign one, the reverse of this helper's
  // parameters. inst must be at least as long as foreign, while rate may be shorter: rows past its
  // end get NaN, meaning no holding rate.
  for (size_t i = 0; i < foreign.size(); ++i, d += std::chrono::days{1})
    t.push_back(d, inst[i], foreign[i], 1e6, i < rate.size() ? rate[i] : core::NaN);
  // This runs after the last row has been added, so that what it derives covers the whole table.
  t.derive();
  return t;
}

// n rows of which the first `buy` have foreign buying +100 (the rest -100); institutions 0.
core::InvestorFlowTable buy_days(size_t n, size_t buy) {
  std::vector<double> f(n, -100), i(n, 0);
  // buy must not exceed n, or this writes past the end of the vector.
  for (size_t k = 0; k < buy; ++k) f[k] = 100;
  return flow(f, i);
}

TEST(ForeignFlow, JointAndMixedFlow) {
  // 20 rows: ten foreign buying days among the first 15, then the five rows that decide F and I.
  auto table = [](std::vector<double> f5, std::vector<double> i5) {
    // A row of zero is not a buying day, so the first 15 rows give exactly ten. That is half of
    // the 20-day window, which adds 1 point to the starting 5.
    std::vector<double> f(15, 0), i(15, 0);
    for (int k = 0; k < 10; ++k) f[k] = 1;
    f.insert(f.end(), f5.begin(), f5.end());
    i.insert(i.end(), i5.begin(), i5.end());
    return flow(f, i);
  };
  const std::string share10 = "최근 20일 중 10일 외국인 순매수";
  auto t1 = table({-1, -1, -1, -1, 3001}, {0, 0, 0, 0, 0});  // F = +2,997, I = 0
  EXPECT_EQ(dodam::score_foreign_flow(&t1), (ItemScore{6, "최근 20일 중 11일 외국인 순매수"}));
  auto t2 = table({-1, -1, -1, -1, 3001}, {0, 0, 0, 0, 5});  // both positive
  EXPECT_EQ(dodam::score_foreign_flow(&t2),
            (ItemScore{9, "최근 5일 외국인·기관 동반 순매수; 최근 20일 중 11일 외국인 순매수"}));
  // Joint selling takes 3 points, 5 + 1 - 3 = 3, and the mixed case below takes 2, 5 + 1 - 2 = 4.
  auto t3 = table({-1, -1, -1, -1, -1}, {0, 0, 0, 0, -5});  // both negative
  EXPECT_EQ(dodam::score_foreign_flow(&t3),
            (ItemScore{3, "최근 5일 외국인·기관 동반 순매도; 최근 20일 중 10일 외국인 순매수"}));
  auto t4 = table({-1, -1, -1, -1, -1}, {0, 0, 0, 0, 5});  // mixed
  EXPECT_EQ(dodam::score_foreign_flow(&t4), (ItemScore{4, "최근 5일 수급 엇갈림; 최근 20일 중 10일 외국인 순매수"}));
  auto t5 = table({-1, -1, -1, -1, -1}, {0, 0, 0, 0, core::NaN});  // I missing: sum 0, no penalty
  EXPECT_EQ(dodam::score_foreign_flow(&t5), (ItemScore{6, share10}));
}

TEST(ForeignFlow, BuyingShareBands) {
  struct Case {
    size_t rows, buy;
    double points;
    std::string note;
  };
  // The share of buying days decides: from 0.70 it adds 3, from 0.50 it adds 1, from 0.25 nothing
  // changes, and below that it takes 2. So 14 of 20 gives 8, 13 gives 6, 5 gives 5 and 4 gives 3.
  // The text says 20 days even for a table of 8 rows.
  std::vector<Case> cases = {
      {20, 14, 8, "최근 20일 중 14일 외국인 순매수 — 꾸준한 매집"},
      {20, 13, 6, "최근 20일 중 13일 외국인 순매수"},
      {20, 10, 6, "최근 20일 중 10일 외국인 순매수"},
      {20, 9, 5, ""},
      {20, 5, 5, ""},
      {20, 4, 3, "최근 20일 중 4일만 외국인 순매수 — 이탈 우려"},
      {8, 6, 8, "최근 20일 중 6일 외국인 순매수 — 꾸준한 매집"},  // 0.75 of a short table
      {30, 10, 6, "최근 20일 중 10일 외국인 순매수"},             // only the last 20 rows count
  };
  for (const auto& c : cases) {
    // Buying days first, then selling: the last five rows are selling (F < 0, I = 0) whenever
    // buy <= rows - 5, which adds no joint note.
    std::vector<double> f(c.rows, -100), i(c.rows, 0);
    // For 30 rows the window starts at row 10. Counting the whole table would find 20 buying days
    // instead of 10, which the expected text would reveal.
    size_t start = c.rows > 20 ? c.rows - 20 : 0;
    for (size_t k = 0; k < start; ++k) f[k] = 100;  // buying before the window does not count
    for (size_t k = 0; k < c.buy; ++k) f[start + k] = 100;
    auto t = flow(f, i);
    auto s = dodam::score_foreign_flow(&t);
    EXPECT_EQ(s.points, c.points) << c.rows << "/" << c.buy << ": " << s.text;
    // An empty note in the table stands for the scorer's fallback text, used when no rule has
    // anything to say.
    EXPECT_EQ(s.text, c.note.empty() ? "뚜렷한 수급 신호 없음" : c.note) << c.rows << "/" << c.buy;
  }
}

TEST(ForeignFlow, HoldingTrendAndLimits) {
  // No buying day at all costs 2 points, so the tables here start from 5 - 2 = 3 before the
  // holding trend counts.
  std::vector<double> zero(20, 0), rate(20, core::NaN);
  // Rows without a rate are skipped: the trend runs from the first known value to the last, 30.75
  // - 30.0 = +0.75, and adds 2 points for a total of 5. The value at row 17 lies between them and
  // plays no part.
  rate[3] = 30.0;  // first value in the window
  rate[17] = 30.5;
  rate[19] = 30.75;  // last value: +0.75 %p
  auto up = flow(zero, zero, rate);
  EXPECT_EQ(dodam::score_foreign_flow(&up),
            (ItemScore{5, "최근 20일 중 0일만 외국인 순매수 — 이탈 우려; 외국인보유율 +0.8%p 상승(20일)"}));
  // Now the change is 29.25 - 30.0 = -0.75, which takes 2 points: 3 - 2 = 1.
  rate[19] = 29.25;
  auto down = flow(zero, zero, rate);
  EXPECT_EQ(dodam::score_foreign_flow(&down),
            (ItemScore{1, "최근 20일 중 0일만 외국인 순매수 — 이탈 우려; 외국인보유율 -0.8%p 하락(20일)"}));
  // A single holding value gives no trend.
  std::vector<double> one(20, core::NaN);
  one[19] = 99;
  auto single = flow(zero, zero, one);
  EXPECT_EQ(dodam::score_foreign_flow(&single).points, 3);
  // Everything bad: 5 - 3 - 2 - 2 = -2, limited to 0; everything good: 5 + 3 + 3 + 2 = 13 -> 10.
  std::vector<double> sell(20, -10), buy(20, 10), falling(20), rising(20);
  // Over 20 rows the rate moves by 19 steps of 0.1, so from 40 to 38.1 or to 41.9.
  for (int k = 0; k < 20; ++k) falling[k] = 40 - k * 0.1, rising[k] = 40 + k * 0.1;
  auto worst = flow(sell, sell, falling);
  auto best = flow(buy, buy, rising);
  EXPECT_EQ(dodam::score_foreign_flow(&worst).points, 0);
  EXPECT_EQ(dodam::score_foreign_flow(&best).points, 10);
  // A table built without the holding-rate column.
  auto with_rate = flow(zero, zero, rising);
  auto no_rate = with_rate;
  // The column is now empty while the others still have 20 rows, so the scorer must not index it
  // by row number. Only the 2 points for the rising rate are lost, 5 against 3.
  no_rate.외국인보유율.clear();
  EXPECT_EQ(dodam::score_foreign_flow(&with_rate).points, 5);
  EXPECT_EQ(dodam::score_foreign_flow(&no_rate).points, 3);
}

TEST(ForeignFlow, AbsentOrEmpty) {
  const ItemScore neutral{5, "국내 종목이 아니거나 데이터 없음 — 중립 처리"};
  EXPECT_EQ(dodam::score_foreign_flow(nullptr), neutral);
  core::InvestorFlowTable empty;
  EXPECT_EQ(dodam::score_foreign_flow(&empty), neutral);
}

TEST(Blend, ScoresLabelsAndCap) {
  struct Case {
    double verdict, scorecard;
    std::optional<double> ratio;
    std::string label;
    double score;
  };
  // The verdict weighs 0.65 and the scorecard 0.35: 70 and 50 give 45.5 + 17.5 = 63. A ratio below
  // 1.5 limits the result to 59, and no ratio at all means no limit. The label follows the limited
  // score, so 66.5 cut to 59 also loses its plain buy label.
  std::vector<Case> cases = {
      {70, 50, std::nullopt, "매수검토(주의)", 63.0},
      {60, 80, std::nullopt, "매수검토", 67.0},
      {70, 60, 1.2, "매수검토(주의)", 59.0},  // 66.5 capped
      {40, 20, std::nullopt, "진입보류", 33.0},
      {65, 65, std::nullopt, "매수검토", 65.0},
      {70, 60, 1.5, "매수검토", 66.5},  // 1.5 is not below 1.5
      {70, 60, std::numeric_limits<double>::infinity(), "매수검토", 66.5},
      {40, 20, 1.0, "진입보류", 33.0},  // the cap never raises
  };
  for (const auto& c : cases) {
    auto [label, score] = dodam::blended_action(c.verdict, c.scorecard, dodam::DODAM_BLEND_WEIGHT, c.ratio);
    EXPECT_EQ(core::to_text(label), c.label) << c.verdict << "/" << c.scorecard;
    EXPECT_NEAR(score, c.score, 1e-9) << c.verdict << "/" << c.scorecard;
  }
  // Compared without tolerance on purpose: a rounding error just below 65 would move the stock to
  // the cautious label.
  EXPECT_EQ(dodam::blended_score(65, 65), 65.0);  // exactly, so the 65 line holds
  EXPECT_EQ(dodam::blended_score(70, 50), 63.0);
  EXPECT_NEAR(dodam::blended_score(70, 50, 0.5), 60.0, 1e-12);
}

core::PriceTable daily_bars(double last) {
  core::PriceTable t;
  t.push_back(core::make_date(2025, 1, 2), 90, 90, 90, 90, 1000);
  // Both bars have the same volume, and each has a single price for open, high, low and close, so
  // the last price is the only thing a caller varies.
  t.push_back(core::make_date(2025, 1, 3), last, last, last, last, 1000);
  return t;
}

TEST(FullScore, MapAndTotal) {
  auto f = record(12.0, 15.2, 60.0);
  auto fl = buy_days(20, 14);  // 5 + 3 = 8 (last five rows selling, institutions flat)
  // Price action: 7.5 + 7.5 + 10 + 5 + 10 = 40; total 40 + 15 + 10 + 8 = 73 -> C.
  auto r = dodam::full_score(daily_bars(100), {}, {}, "P-지지", 90, 130, &f, {"반도체"}, &fl);
  // The two empty arguments leave the monthly and weekly trend items at 7.5 each. 90 and 130 lie
  // 10 below and 30 above the last price of 100, a ratio of 3 to 1.
  EXPECT_EQ(r.raw60, 40);
  EXPECT_EQ(r.fundamentals.points, 15);
  EXPECT_EQ(r.industry_growth.points, 10);
  EXPECT_EQ(r.foreign_flow.points, 8);
  EXPECT_EQ(r.total100, 73);
  EXPECT_EQ(r.grade, "C");
  std::vector<std::string_view> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // Order matters here as well as names: the five price-action items come first, then the three
  // snapshot items.
  EXPECT_EQ(keys, (std::vector<std::string_view>{"월봉추세", "주봉추세", "일봉진입위치", "거래량", "손익비",
                                                 "기업가치실적", "산업성장성", "외국인기관수급"}));

  // Without snapshots: the neutral 10, 5 and 5.
  auto bare = dodam::full_score(daily_bars(100), {}, {}, "P-지지", 90, 130);
  // The price action still gives 40, so the total is 40 + 10 + 5 + 5 = 60.
  EXPECT_EQ(bare.total100, 60);
  EXPECT_EQ(bare.grade, "D");
}

TEST(FullScore, TotalAddsTheRoundedRaw60) {
  // Leaving out the PER avoids its deduction, so the item reaches its best value, 10 + 5 + 3 = 18.
  auto f = record(12.0, 15.2, std::nullopt);  // 18
  auto fl = buy_days(20, 14);                 // 8
  // 7.5 + 7.5 + 9 (P-신고가) + 5 + 10 = 39; 39 + 18 + 5 + 8 = 70 -> C; with a theme 75 -> B.
  auto c = dodam::full_score(daily_bars(100), {}, {}, "P-신고가", 90, 130, &f, {}, &fl);
  EXPECT_EQ(c.total100, 70);
  EXPECT_EQ(c.grade, "C");
  auto b = dodam::full_score(daily_bars(100), {}, {}, "P-신고가", 90, 130, &f, {"AI"}, &fl);
  // The theme lifts industry growth from the neutral 5 to 10, and those 5 points alone move the
  // grade from C to B.
  EXPECT_EQ(b.total100, 75);
  EXPECT_EQ(b.grade, "B");
}

}  // namespace
