/*
 * Holds the engine's averages, RSI, MACD, swing points, price levels and bounce measure to values
 * worked out by hand, mostly as tables of named cases run in a loop. NaN marks a missing value in
 * inputs and expectations alike, so whole series are compared through one helper that insists on
 * NaN in the same places. Price tables come from the testbars builders, whose bar number fixes the
 * date by which a swing point is recognised. The level search is also run on random walks against
 * a slow oracle, once on a shortened table and once with swings found beforehand on the full one.
 * The tests share no state and need no order.
 */
#include "engine/indicators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/engine/bars.h"

namespace {

using core::NaN;
using core::Series;

// Element-wise: equal values (within tol) and missing exactly where expected.
void expect_series(const Series& got, const Series& want, double tol = 1e-9) {
  // ASSERT leaves only this helper, not the calling test, and keeps the loop from reading past the
  // end of a shorter result.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // NaN needs its own branch because a near-comparison with NaN fails even when both sides are
    // NaN. The other branch still catches an unexpected NaN in got for the same reason.
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "bar " << i << " = " << got[i];
    } else {
      EXPECT_NEAR(got[i], want[i], tol) << "bar " << i;
    }
  }
}

size_t count_values(const Series& s) {
  size_t n = 0;
  for (double v : s) n += !std::isnan(v);
  return n;
}

// In the gap case the NaN at bar 2 spoils the two-bar windows ending at bars 2 and 3. Bar 4 must
// recover with (4 + 5) / 2 = 4.5, so a missing value may not linger in a running sum.
TEST(MovingAverage, WindowsAndMissingValues) {
  struct Case {
    const char* name;
    Series x;
    size_t n;
    Series want;
  } cases[] = {
      {"plain", {1, 2, 3, 4, 5}, 3, {NaN, NaN, 2, 3, 4}},
      {"a gap spoils every window that holds it", {1, 2, NaN, 4, 5, 6}, 2, {NaN, 1.5, NaN, NaN, 4.5, 5.5}},
      {"shorter than the window", {1, 2}, 3, {NaN, NaN}},
      {"window of one", {3, NaN, 5}, 1, {3, NaN, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_series(core::sma(c.x, c.n), c.want);
  }
}

// Over 3000 bars a running sum could collect rounding error, so sampled bars are compared with a
// sum made afresh from their own 200 values.
TEST(MovingAverage, LongSeriesMatchesPlainMeanAndFlatWindowIsExact) {
  Series x;
  for (int i = 0; i < 3000; ++i) x.push_back(50000.0 + 12345.678 * std::sin(i * 0.37) + (i % 7) * 0.01);
  const Series m = core::sma(x, 200);
  // Bar 199 is the first with a complete window of 200.
  for (size_t i = 199; i < x.size(); i += 97) {
    double s = 0;
    for (size_t j = i - 199; j <= i; ++j) s += x[j];
    EXPECT_NEAR(m[i], s / 200, 1e-9) << i;
  }
  EXPECT_DOUBLE_EQ(m.back(), *core::sma_last(x, 200));

  // A flat stretch averages to exactly its value, so a close on its average is not above it.
  Series flat(300, 0.1);
  // The 7 has left the last 200 of the 300 bars, but a running sum has added and removed it on the
  // way. The result must still equal 0.1 exactly, with no residue.
  flat[0] = 7;
  EXPECT_EQ(core::sma(flat, 200).back(), 0.1);
  EXPECT_EQ(*core::sma_last(flat, 200), 0.1);
  EXPECT_FALSE(core::sma_last(flat, 301).has_value());
  Series gap = flat;
  // Bar 250 lies inside the last 60 bars, 240 to 299, so the average has no value.
  gap[250] = NaN;
  EXPECT_FALSE(core::sma_last(gap, 60).has_value());
}

// In the minimum-count case the second value arrives at bar 2, after a gap: (0.25 * 1 + 0.5 * 2) /
// 0.75 = 1.667. The weights then start anew, so bar 3 is 0.5 * 1.667 + 0.5 * 3 = 2.333.
TEST(ExponentialMean, StartGapsAndMinimumCount) {
  struct Case {
    const char* name;
    Series x;
    double a;
    size_t min_count;
    Series want;
  } cases[] = {
      {"starts at the first value", {NaN, 2, 4}, 0.5, 0, {NaN, 2, 3}},
      // One skipped input: weight 0.5^2 on the old mean against 0.5 on the new value.
      {"gap keeps the mean, then reweights", {10, NaN, 20}, 0.5, 0, {10, 10, (0.25 * 10 + 0.5 * 20) / 0.75}},
      {"minimum count counts values, not bars",
       {1, NaN, 2, 3},
       0.5,
       2,
       {NaN, NaN, 1.25 / 0.75, 0.5 * (1.25 / 0.75) + 0.5 * 3}},
      {"factor one follows the input", {5, 6, NaN, 8}, 1.0, 0, {5, 6, 6, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_series(core::ewm_mean(c.x, c.a, c.min_count), c.want);
  }
  // A span of 12 means a factor of 2 / 13, so the second value is (110 + 22) / 13 = 10.154.
  expect_series(core::ewm_span({10, 11}, 12), {10, (11 * 10 + 2 * 11) / 13.0});
}

TEST(Rsi, FirstValueStandsAtBarPeriod) {
  // The closes move by +3.1 and -2.9 in turn, so gains and losses both exist and only the number
  // of bars can hold a value back.
  auto zigzag = [](size_t n) {
    Series c;
    for (size_t i = 0; i < n; ++i) c.push_back(100 + (i % 2 ? 3.0 : 0.0) + static_cast<double>(i) * 0.1);
    return c;
  };
  // 14 closes give just 13 differences; the fifteenth close completes the default period of 14.
  const Series r14 = core::rsi(zigzag(14));
  EXPECT_EQ(count_values(r14), 0u);
  const Series r15 = core::rsi(zigzag(15));
  EXPECT_EQ(count_values(r15), 1u);
  EXPECT_FALSE(std::isnan(r15.back()));
}

TEST(Rsi, WilderMeanWithoutPlainAverageSeed) {
  // Period 3 on closes 1 2 1 3 2: gains 1 0 2 0, losses 0 1 0 1, smoothed with a = 1/3 from the
  // first difference. A seed with the plain mean of the first three would give 75 at bar 3.
  const Series r = core::rsi({1, 2, 1, 3, 2}, 3);
  // The smoothed gains run 1, 2/3, 10/9, 20/27 and the losses 0, 1/3, 2/9, 13/27. Bar 3 therefore
  // has the ratio 5, giving 83.3, and bar 4 has 20/13, giving 60.6.
  expect_series(r, {NaN, NaN, NaN, 100.0 - 100.0 / 6.0, 100.0 - 1300.0 / 33.0});
}

TEST(Rsi, OneSidedSeriesAndGaps) {
  Series up, down;
  for (int i = 0; i < 30; ++i) {
    up.push_back(100 + i);
    down.push_back(200 - i);
  }
  EXPECT_EQ(count_values(core::rsi(up)), 0u) << "no loss yet: no value, not 100";
  const Series r = core::rsi(down);
  // Bars 14 to 29 make 16 values. With no gain the ratio is zero, which is a valid RSI of 0,
  // unlike the division by a zero loss above.
  EXPECT_EQ(count_values(r), 16u);
  for (size_t i = 14; i < r.size(); ++i) EXPECT_EQ(r[i], 0.0);

  Series mixed;
  for (int i = 0; i < 30; ++i) mixed.push_back(100 + (i % 3 == 0 ? -2.0 : 1.5) * i * 0.1);
  Series gapped = mixed;
  // One missing close removes two differences, 19 to 20 and 20 to 21, so the RSI stands still for
  // two bars and bar 22 brings the first new difference. EXPECT_EQ also fails on NaN, so these
  // checks prove that bar 19 has a value.
  gapped[20] = NaN;
  const Series g = core::rsi(gapped);
  EXPECT_EQ(g[20], g[19]) << "a missing close keeps both means";
  EXPECT_EQ(g[21], g[19]) << "the difference after a gap is missing too";
  EXPECT_FALSE(std::isnan(g[22]));
}

TEST(Macd, ConstantSeriesIsZeroAndFirstBarStarts) {
  // Exactly zero, also for prices where blending a value with itself would round off by an ulp
  // (3.289 and 0.091 do): a flat stretch must never produce a crossing.
  for (double price : {71500.3, 3.289, 0.091}) {
    auto [line, signal] = core::macd(Series(60, price));
    for (size_t i = 0; i < line.size(); ++i) {
      EXPECT_EQ(line[i], 0.0) << price << " bar " << i;
      EXPECT_EQ(signal[i], 0.0) << price << " bar " << i;
    }
  }
  auto [l2, s2] = core::macd({10, 11});
  // The fast mean is 132 / 13 = 10.1538 and the slow one 272 / 27 = 10.0741, so the line is
  // 0.0798. The signal starts at 0 and takes a fifth of that.
  const double want = (11 * 10 + 2 * 11) / 13.0 - (25 * 10 + 2 * 11) / 27.0;
  expect_series(l2, {0, want});
  expect_series(s2, {0, 0.2 * want});

  // A leading gap only delays the start: bar 2 here must equal bar 1 of the series without it.
  auto [l3, s3] = core::macd({NaN, 10, 11});
  EXPECT_TRUE(std::isnan(l3[0]));
  EXPECT_TRUE(std::isnan(s3[0]));
  EXPECT_NEAR(l3[2], want, 1e-12);
}

// Highs and lows both set to the values given.
core::PriceTable hl(const Series& v) {
  return testbars::from_hlc(v, v, v);
}

// The default window is five bars on each side, so eleven bars leave only bar 5 as a candidate. In
// the flat-top case the twelfth bar gives bar 6 a complete window too, and both equal the maximum.
TEST(SwingPoints, CompleteWindowsOnly) {
  using testbars::day;
  struct Case {
    const char* name;
    Series values;
    std::vector<core::Date> highs, lows;
  } cases[] = {
      {"ten bars have none", {1, 2, 3, 4, 5, 9, 4, 3, 2, 1}, {}, {}},
      {"eleven bars: the middle peak", {1, 2, 3, 4, 5, 9, 4, 3, 2, 1, 0.5}, {day(5)}, {}},
      {"eleven bars: the middle valley", {9, 8, 7, 6, 5, 1, 5, 6, 7, 8, 9}, {}, {day(5)}},
      {"edge bars never qualify", {9, 2, 3, 4, 5, 6, 5, 4, 3, 2, 9}, {}, {}},
      {"a flat top gives two highs", {1, 2, 3, 4, 5, 9, 9, 4, 3, 2, 1, 0.5}, {day(5), day(6)}, {}},
      {"a missing value in the window disqualifies", {1, 2, NaN, 4, 5, 9, 4, 3, 2, 1, 0.5}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sp = core::swing_points(hl(c.values));
    EXPECT_EQ(sp.highs, c.highs);
    EXPECT_EQ(sp.lows, c.lows);
  }
}

TEST(SwingPoints, SmallerWindowAndOrder) {
  // window 1: every local extreme of three bars.
  const auto sp = core::swing_points(hl({1, 3, 2, 4, 1, 5, 0}), 1);
  // The end bars 1 and 0 are lower than their single neighbour but have no complete window, so
  // they are left out.
  EXPECT_EQ(sp.highs, (std::vector<core::Date>{testbars::day(1), testbars::day(3), testbars::day(5)}));
  EXPECT_EQ(sp.lows, (std::vector<core::Date>{testbars::day(2), testbars::day(4)}));
}

// A level counts until a later close passes it by more than 1%: a low of 9700 survives a close of
// 9603 and falls at 9602.9. Support must lie strictly below the price and resistance strictly
// above it.
TEST(NearestSupportResistance, BrokenLevelsAndStrictSides) {
  struct Case {
    const char* name;
    testbars::LevelTable table;
    std::vector<std::pair<size_t, double>> closes;  // later closes that may break a level
    double price;
    std::optional<double> support, resistance;
  } cases[] = {
      {"low held by a close exactly 1% below",
       {.n = 16, .dips = {{6, 10000 * 0.97}}},
       {{13, 9700 * 0.99}},
       10000,
       9700,
       std::nullopt},
      {"low broken by a close just over 1% below",
       {.n = 16, .dips = {{6, 9700}}},
       {{13, 9602.9}},
       10000,
       std::nullopt,
       std::nullopt},
      {"swing low of 10,000 holds at 9,900",
       {.price = 10600, .n = 16, .dips = {{6, 10000}}},
       {{13, 9900}},
       10600,
       10000,
       std::nullopt},
      {"and breaks at 9,899",
       {.price = 10600, .n = 16, .dips = {{6, 10000}}},
       {{13, 9899}},
       10600,
       std::nullopt,
       std::nullopt},
      {"the highest remaining low below the price",
       {.n = 24, .dips = {{6, 9500}, {13, 9800}}},
       {},
       10000,
       9800,
       std::nullopt},
      {"a low above the price is no support", {.n = 24, .dips = {{6, 9500}, {13, 9800}}}, {}, 9700, 9500, std::nullopt},
      {"a low exactly at the price is neither",
       {.n = 24, .dips = {{6, 9500}, {13, 9800}}},
       {},
       9800,
       9500,
       std::nullopt},
      {"the lowest high above the price",
       {.n = 24, .peaks = {{6, 10500}, {13, 10300}}},
       {},
       10000,
       std::nullopt,
       10300},
      {"a high exactly at the price is neither",
       {.n = 24, .peaks = {{6, 10500}, {13, 10300}}},
       {},
       10300,
       std::nullopt,
       10500},
      {"high held at exactly 1% above", {.n = 24, .peaks = {{6, 11000}}}, {{20, 11110}}, 10000, std::nullopt, 11000},
      {"high broken just over 1% above",
       {.n = 24, .peaks = {{6, 11000}, {13, 12000}}},
       {{20, 11111}},
       10000,
       std::nullopt,
       12000},
      {"a broken high does not become support",
       {.n = 24, .peaks = {{6, 11000}}},
       {{20, 11200}},
       11500,
       std::nullopt,
       std::nullopt},
      {"new high: no resistance",
       {.n = 24, .dips = {{6, 9500}}, .peaks = {{13, 10300}}},
       {},
       10400,
       9500,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::PriceTable t = c.table.build();
    // The later closes sit at bar 13 of 16 or bar 20 of 24. That is outside the window of each
    // swing they test and too near the end to become a swing themselves.
    for (auto [i, v] : c.closes) {
      t.Close[i] = v;
      // The range is widened to keep the changed close between the bar's low and high.
      t.High[i] = std::max(t.High[i], v);
      t.Low[i] = std::min(t.Low[i], v);
    }
    const core::Levels lv = core::nearest_support_resistance(t, c.price);
    EXPECT_EQ(lv.support, c.support);
    EXPECT_EQ(lv.resistance, c.resistance);
  }
}

TEST(NearestSupportResistance, ShortTablesAndMissingPrice) {
  // Ten bars are one short of a complete window.
  testbars::LevelTable lt{.n = 10};
  EXPECT_EQ(core::nearest_support_resistance(lt.build(), 10000).support, std::nullopt);
  EXPECT_EQ(core::nearest_support_resistance(core::PriceTable{}, 10000).resistance, std::nullopt);
  testbars::LevelTable with_levels{.n = 24, .dips = {{6, 9500}}, .peaks = {{13, 10300}}};
  // The table has a level on each side, but comparisons with NaN are false, so neither can
  // qualify.
  const auto lv = core::nearest_support_resistance(with_levels.build(), NaN);
  EXPECT_FALSE(lv.support || lv.resistance);
}

// The plain definitions, bar by bar, as an oracle for the linear searches.
struct BruteLevels {
  // Held by reference, so the table must outlive the oracle.
  const core::PriceTable& t;
  // Only the first rows bars count, even when the table is longer.
  size_t rows;
  size_t w;
  bool swing(size_t i, bool high) const {
    // Testing i < w first matters, since i - w on unsigned numbers would wrap round.
    if (i < w || i + w >= rows) return false;
    const auto& col = high ? t.High : t.Low;
    double ext = col[i - w];
    for (size_t j = i - w; j <= i + w; ++j) {
      if (std::isnan(col[j])) return false;
      ext = high ? std::max(ext, col[j]) : std::min(ext, col[j]);
    }
    // Equality with the extreme lets ties qualify, so each bar of a flat top is a swing high.
    return col[i] == ext;
  }
  core::Levels levels(double price) const {
    core::Levels lv;
    for (size_t i = 0; i < rows; ++i) {
      // The lowest and highest later close. They stay NaN when no later close exists, and the
      // negated comparisons below then leave the level unbroken.
      double lo = NaN, hi = NaN;
      for (size_t j = i + 1; j < rows; ++j) {
        if (std::isnan(t.Close[j])) continue;
        lo = std::isnan(lo) ? t.Close[j] : std::min(lo, t.Close[j]);
        hi = std::isnan(hi) ? t.Close[j] : std::max(hi, t.Close[j]);
      }
      if (swing(i, false) && !(lo < t.Low[i] * 0.99) && t.Low[i] < price)
        lv.support = std::max(lv.support.value_or(t.Low[i]), t.Low[i]);
      if (swing(i, true) && !(hi > t.High[i] * 1.01) && t.High[i] > price)
        lv.resistance = std::min(lv.resistance.value_or(t.High[i]), t.High[i]);
    }
    return lv;
  }
};

TEST(NearestSupportResistance, MatchesThePlainDefinitionOnRandomWalks) {
  uint64_t seed = 12345;
  auto next = [&seed] {
    // Unsigned overflow wraps by definition, and the top 53 bits divided by 2^53 give a double
    // below 1. The fixed seed makes a failing run repeatable.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;  // [0, 1)
  };
  for (int run = 0; run < 20; ++run) {
    core::PriceTable t;
    double p = 10000;
    for (size_t i = 0; i < 300; ++i) {
      const double o = p;
      p *= 1 + (next() - 0.5) * 0.06;
      double h = std::max(o, p) * (1 + next() * 0.01), l = std::min(o, p) * (1 - next() * 0.01);
      // Rounding can push the high below the close, which is why push_back raises it to at least p
      // again.
      if (next() < 0.1) h = std::round(h / 50) * 50;  // repeated round-number highs make flat tops
      if (next() < 0.01) h = NaN;
      if (next() < 0.01) l = NaN;
      t.push_back(testbars::day(i), o, std::isnan(h) ? h : std::max(h, p), std::isnan(l) ? l : std::min(l, p),
                  next() < 0.01 ? NaN : p, 1000);
    }
    // Found once on all 300 bars and reused for each shorter length. With 297 rows, a swing at bar
    // 293 needs bar 298 and must not count, although it is complete in the full table.
    const auto full = core::detail::swing_indices(t, 0, t.size(), 5);
    // 11 rows allow exactly one complete window, and 297 and 299 cut off bars just before the end.
    for (size_t rows : {size_t{11}, size_t{60}, size_t{297}, size_t{299}, size_t{300}}) {
      const BruteLevels brute{t, rows, 5};
      core::PriceTable prefix = t.tail(t.size());
      // The columns and the dates must be cut to the same length to remain one table.
      for (auto* col : {&prefix.Open, &prefix.High, &prefix.Low, &prefix.Close, &prefix.Volume}) col->resize(rows);
      prefix.dates.resize(rows);
      const auto sp = core::swing_points(prefix);
      size_t highs = 0, lows = 0;
      for (size_t i = 0; i < rows; ++i) {
        highs += brute.swing(i, true);
        lows += brute.swing(i, false);
      }
      EXPECT_EQ(sp.highs.size(), highs);
      EXPECT_EQ(sp.lows.size(), lows);
      // The last close is itself missing now and then, which also tries a NaN price.
      for (double price : {t.Close[rows - 1], 8000.0, 10000.0, 12500.0}) {
        SCOPED_TRACE(::testing::Message() << "run " << run << " rows " << rows << " price " << price);
        const core::Levels want = brute.levels(price);
        const core::Levels got = core::nearest_support_resistance(prefix, price);
        // Gets the uncut table, so it must ignore closes from rows onward as well.
        const core::Levels shared = core::detail::levels_from_swings(t, full, rows, price, 5);
        EXPECT_EQ(got.support, want.support);
        EXPECT_EQ(got.resistance, want.resistance);
        EXPECT_EQ(shared.support, want.support);
        EXPECT_EQ(shared.resistance, want.resistance);
      }
    }
  }
}

// The rally is the rise from the lowest recent low to the last close: 80 to 100 is 25%. In the
// 21-bar case the 50 falls outside the last twenty, leaving 90 to 99, or 10%. A zero low is still
// reported as the origin, but no percentage can be taken from it.
TEST(RecentBounce, LookbackAndDegenerateLows) {
  struct Case {
    const char* name;
    Series lows;
    double last_close;
    std::optional<double> origin, rally;
  } cases[] = {
      {"five bars use all five", {100, 80, 90, 95, 99}, 100, 80, 25.0},
      {"only the last twenty bars count",
       {50, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 90},
       99,
       90,
       10.0},
      {"a zero low has no rally", {5, 0, 5}, 5, 0.0, std::nullopt},
      {"missing lows are skipped", {NaN, 80, NaN}, 100, 80, 25.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needs at least one low, since size() - 1 would wrap on an empty list; the empty table is
    // checked separately below.
    Series close(c.lows.size() - 1, 100);
    close.push_back(c.last_close);
    // Highs far above the closes would show up if the rally were measured to a high: 80 to 200
    // would be 150%, not 25%.
    Series high(c.lows.size(), 200);
    const auto rb = core::recent_bounce_extent(testbars::from_hlc(high, c.lows, close));
    EXPECT_EQ(rb.origin_low, c.origin);
    // Must stop the test on a mismatch, because the value is dereferenced next.
    ASSERT_EQ(rb.rally_pct.has_value(), c.rally.has_value());
    if (c.rally) {
      EXPECT_NEAR(*rb.rally_pct, *c.rally, 1e-9);
    }
  }
  const auto empty = core::recent_bounce_extent(core::PriceTable{});
  EXPECT_FALSE(empty.origin_low || empty.rally_pct);
}

}  // namespace
