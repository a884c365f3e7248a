// The engine's quick numeric paths against the plain forms of what they compute, bit for bit, on
// tables shaped like real ones: the sample market's scripted shares over their whole history, a
// long random walk, and small tables with flat runs, gaps, zeros and signed zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/indicators.h"
#include "engine/price_data.h"
#include "engine/stages.h"
#include "sample_market/world.h"
#include "tests/engine/bars.h"

namespace {

using core::NaN;
using core::PriceTable;

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

// Bars whose High (Low) has a value and is the extreme of the complete 2w+1 bars centred on them,
// none of them missing; rows [from, to).
core::detail::SwingIndices plain_swings(const PriceTable& t, size_t from, size_t to, size_t w) {
  core::detail::SwingIndices out;
  for (size_t i = from + w; i + w < to; ++i) {
    bool high = !std::isnan(t.High[i]), low = !std::isnan(t.Low[i]);
    for (size_t j = i - w; j <= i + w; ++j) {
      high = high && !std::isnan(t.High[j]) && t.High[j] <= t.High[i];
      low = low && !std::isnan(t.Low[j]) && t.Low[j] >= t.Low[i];
    }
    if (high) out.highs.push_back(i);
    if (low) out.lows.push_back(i);
  }
  return out;
}

// The swing lows and highs of the first `rows` bars that no later close of those bars has broken,
// newest first.
struct Unbroken {
  std::vector<double> lows, highs;
};
Unbroken plain_unbroken(const PriceTable& t, size_t rows, size_t w) {
  // later_min[j], later_max[j]: the extremes of the closes [j, rows), missing ones left out.
  std::vector<double> later_min(rows + 1, std::numeric_limits<double>::infinity());
  std::vector<double> later_max(rows + 1, -std::numeric_limits<double>::infinity());
  for (size_t j = rows; j-- > 0;) {
    later_min[j] = std::isnan(t.Close[j]) ? later_min[j + 1] : std::min(later_min[j + 1], t.Close[j]);
    later_max[j] = std::isnan(t.Close[j]) ? later_max[j + 1] : std::max(later_max[j + 1], t.Close[j]);
  }
  const auto s = plain_swings(t, 0, rows, w);
  Unbroken out;
  for (size_t k = s.lows.size(); k-- > 0;) {
    const size_t i = s.lows[k];
    if (!(later_min[i + 1] < t.Low[i] * (1.0 - core::BROKEN_TOLERANCE))) out.lows.push_back(t.Low[i]);
  }
  for (size_t k = s.highs.size(); k-- > 0;) {
    const size_t i = s.highs[k];
    if (!(later_max[i + 1] > t.High[i] * (1.0 + core::BROKEN_TOLERANCE))) out.highs.push_back(t.High[i]);
  }
  return out;
}

// The highest unbroken swing low below the price and the lowest unbroken swing high above it;
// among equal levels the newest.
core::Levels plain_levels(const Unbroken& u, double price) {
  core::Levels out;
  for (double level : u.lows)
    if (level < price && !(out.support && *out.support >= level)) out.support = level;
  for (double level : u.highs)
    if (level > price && !(out.resistance && *out.resistance <= level)) out.resistance = level;
  return out;
}

// The bins grouped by key and each reduced through its row list.
PriceTable plain_bars(const PriceTable& daily, core::BinKey key) {
  PriceTable out;
  for (const auto& b : core::group_by_bin(daily.dates, key)) {
    const double o = core::bin_first(daily.Open, b.rows), h = core::bin_max(daily.High, b.rows),
                 l = core::bin_min(daily.Low, b.rows), c = core::bin_last(daily.Close, b.rows),
                 v = core::bin_sum(daily.Volume, b.rows);
    if (std::isnan(o) || std::isnan(h) || std::isnan(l) || std::isnan(c) || std::isnan(v)) continue;
    out.push_back(b.key, o, h, l, c, v);
  }
  return out;
}

struct Table {
  std::string name;
  PriceTable t;
};

// The scripted shares of the sample market (every shape, Korean and US) over all their bars.
std::vector<Table> sample_market_tables() {
  const sample_market::World world({.today = core::make_date(2027, 1, 4)});
  std::vector<Table> out;
  for (const auto& in : world.instruments()) {
    if (!in.named || in.shape == sample_market::Shape::None) continue;
    Table t{in.code, {}};
    for (const auto& b : world.daily(in)) t.t.push_back(b.date, b.open, b.high, b.low, b.close, b.volume);
    out.push_back(std::move(t));
  }
  return out;
}

// A seeded random walk with a 20-bar swing on weekdays, as the benchmark reads.
PriceTable walk(size_t n, std::uint64_t seed) {
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;  // [0, 1)
  };
  PriceTable t;
  core::Date d = core::make_date(2013, 1, 2);
  double level = 50000, prev = level;
  for (size_t i = 0; i < n; ++i, d += std::chrono::days{1}) {
    while (std::chrono::weekday{d} == std::chrono::Saturday || std::chrono::weekday{d} == std::chrono::Sunday)
      d += std::chrono::days{1};
    level *= 1 + (next() - 0.4995) * 0.05;
    const double c = level * (1 + 0.04 * std::sin(static_cast<double>(i) * 0.314));
    const double o = i ? prev : c;
    t.push_back(d, o, std::max(o, c) * (1 + next() * 0.01), std::min(o, c) * (1 - next() * 0.01), c,
                1e6 * (1 + next()));
    prev = c;
  }
  return t;
}

// Prices on a coarse grid (many equal highs and lows, flat runs), with gaps and zero bars.
PriceTable ragged(size_t n, std::uint64_t seed) {
  PriceTable t = walk(n, seed);
  std::uint64_t x = seed;
  auto next = [&x] { return (x = x * 2862933555777941757ULL + 3037000493ULL) >> 33; };
  for (size_t i = 0; i < n; ++i) {
    for (auto* col : {&t.Open, &t.High, &t.Low, &t.Close}) (*col)[i] = std::round((*col)[i] / 2500) * 2500;
    if (i > 40 && i < 60) t.High[i] = t.Low[i] = t.Close[i] = t.Open[i] = t.Close[40];  // a flat run
    const auto r = next() % 41;
    if (r == 0) t.High[i] = NaN;
    if (r == 1) t.Low[i] = NaN;
    if (r == 2) t.Close[i] = NaN;
    if (r == 3) t.Volume[i] = NaN;
    if (r == 4) t.Open[i] = t.High[i] = t.Low[i] = t.Volume[i] = 0;  // a halted day
    if (i >= 100 && i < 150) t.High[i] = NaN;  // whole weeks and a month without a high
    if (i >= 200 && i < 250) t.Low[i] = NaN;   // and without a low
  }
  return t;
}

std::vector<Table> all_tables() {
  std::vector<Table> out = sample_market_tables();
  out.push_back({"walk 3000", walk(3000, 7)});
  for (size_t n : {size_t{1}, size_t{2}, size_t{10}, size_t{11}, size_t{12}, size_t{17}, size_t{90}, size_t{700}})
    for (std::uint64_t seed : {3u, 4u}) out.push_back({"ragged " + std::to_string(n) + "/" + std::to_string(seed), ragged(n, seed)});
  // Signed zeros and values only at infinity: which of equal extremes is kept shows in the bits.
  out.push_back({"signed zeros", testbars::from_hlc({-0.0, 0.0, 0.0, -0.0, 0.0, -0.0, 0.0, 0.0, -0.0, 0.0, 0.0, -0.0, 0.0},
                                                    {0.0, -0.0, 0.0, 0.0, -0.0, -0.0, 0.0, -0.0, 0.0, 0.0, -0.0, 0.0, 0.0},
                                                    {0.0, -0.0, 0.0, -0.0, 0.0, 0.0, -0.0, 0.0, 0.0, -0.0, 0.0, 0.0, -0.0})});
  // The first zero high after a lower one lies in the second of four lanes.
  out.push_back({"zeros after a lower high", testbars::from_hlc({-1, 0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0},
                                                               std::vector<double>(12, -2), std::vector<double>(12, -1))});
  const double inf = std::numeric_limits<double>::infinity();
  out.push_back({"infinite", testbars::from_hlc({-inf, NaN, -inf, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {inf, inf, NaN, 9, 8, 7, 6, 5, 4, 3, 2, 1},
                                                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})});
  return out;
}

const std::vector<Table>& tables() {
  static const std::vector<Table> t = all_tables();
  return t;
}

}  // namespace

TEST(PlainForms, SwingSearchOfWholeTablesAndOfRanges) {
  size_t points = 0;
  for (const auto& [name, t] : tables()) {
    SCOPED_TRACE(name);
    const size_t n = t.size();
    for (size_t w : {size_t{0}, size_t{1}, size_t{5}, size_t{7}}) {
      for (auto [from, to] : {std::pair<size_t, size_t>{0, n}, {n / 3, n}, {n / 4, n - n / 5}, {0, n + 3}}) {
        const auto got = core::detail::swing_indices(t, from, to, static_cast<int>(w));
        const auto want = plain_swings(t, from, std::min(to, n), w);
        EXPECT_EQ(got.highs, want.highs) << "w " << w << " [" << from << ", " << to << ")";
        EXPECT_EQ(got.lows, want.lows) << "w " << w << " [" << from << ", " << to << ")";
        points += want.highs.size() + want.lows.size();
      }
    }
  }
  EXPECT_GT(points, 10000u);  // the tables have swing points to find
}

TEST(PlainForms, LevelsOfEveryCutFromOneSearch) {
  size_t levels = 0;
  for (const auto& [name, t] : tables()) {
    SCOPED_TRACE(name);
    const size_t n = t.size();
    const auto swings = core::detail::swing_indices(t, 0, n, 5);
    // Every cut of the last 40 bars (where the kept extremes serve) and a spread of earlier ones
    // (where the closes are walked), each against the closes the engine measures with.
    std::vector<size_t> cuts;
    for (size_t rows = n > 40 ? n - 40 : 0; rows <= n; ++rows) cuts.push_back(rows);
    for (size_t rows = 0; rows + 40 < n; rows += std::max<size_t>(1, n / 37)) cuts.push_back(rows);
    for (size_t rows : cuts) {
      const Unbroken unbroken = plain_unbroken(t, rows, 5);
      std::vector<double> prices = {NaN, 1e300};
      for (size_t back : {size_t{1}, size_t{2}, size_t{4}})
        if (rows >= back) prices.push_back(t.Close[rows - back]);
      if (rows > 0 && !std::isnan(t.Low[rows - 1])) prices.push_back(t.Low[rows - 1]);  // a price on a level
      for (double price : prices) {
        const auto got = core::detail::levels_from_swings(t, swings, rows, price, 5);
        const auto want = plain_levels(unbroken, price);
        EXPECT_TRUE(same_bits(got.support, want.support)) << "rows " << rows << " price " << price;
        EXPECT_TRUE(same_bits(got.resistance, want.resistance)) << "rows " << rows << " price " << price;
        levels += want.support.has_value() + want.resistance.has_value();
      }
    }
  }
  EXPECT_GT(levels, 2000u);
}

TEST(PlainForms, WeeklyAndMonthlyBars) {
  for (const auto& [name, t] : tables()) {
    for (const bool weekly : {true, false}) {
      SCOPED_TRACE(name + (weekly ? " weekly" : " monthly"));
      const PriceTable got = weekly ? core::fetch_weekly(t) : core::fetch_monthly(t);
      const PriceTable want = plain_bars(t, weekly ? core::bin_key_week : core::bin_key_month);
      EXPECT_EQ(got.dates, want.dates);
      EXPECT_TRUE(same_bits(got.Open, want.Open));
      EXPECT_TRUE(same_bits(got.High, want.High));
      EXPECT_TRUE(same_bits(got.Low, want.Low));
      EXPECT_TRUE(same_bits(got.Close, want.Close));
      EXPECT_TRUE(same_bits(got.Volume, want.Volume));
    }
  }
}

TEST(PlainForms, MacdTailAndHighestHigh) {
  for (const auto& [name, t] : tables()) {
    SCOPED_TRACE(name);
    const auto [line, signal] = core::macd(t.Close);
    const auto tail = core::macd_tail(t.Close);
    const size_t n = t.size();
    EXPECT_TRUE(same_bits(tail.line_last, n >= 1 ? line[n - 1] : NaN));
    EXPECT_TRUE(same_bits(tail.signal_last, n >= 1 ? signal[n - 1] : NaN));
    EXPECT_TRUE(same_bits(tail.line_before, n >= 2 ? line[n - 2] : NaN));
    EXPECT_TRUE(same_bits(tail.signal_before, n >= 2 ? signal[n - 2] : NaN));

    if (t.empty()) continue;
    // The highest high the position reports on a new high: the first of equal ones, one chain.
    double want = -std::numeric_limits<double>::infinity();
    for (double h : t.High) want = h > want ? h : want;
    PriceTable at_top = t;
    at_top.Close.back() = std::isinf(want) ? 0.0 : want;
    const auto p = core::classify_stage3(at_top, core::fetch_weekly(at_top));
    if (const auto* got = p.info.find("역대최고가")) {
      EXPECT_TRUE(same_bits(*got, std::optional<double>(want)));
    } else {
      EXPECT_TRUE(std::isinf(want)) << "no new high at the highest high";
    }
  }
}

TEST(PlainForms, MacdTailFromBoundsOfLongHistories) {
  struct Case {
    std::string name;
    core::Series closes;
    bool bounded;  // the bounds meet the means in time on these
  };
  std::vector<Case> cases;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    for (double scale : {1e-3, 1.0, 1e5, 1e9}) {
      core::Series c = walk(1700 + 150 * seed, seed).Close;
      for (double& v : c) v *= scale / 50000;
      cases.push_back({"walk " + std::to_string(seed) + " x" + std::to_string(scale), c, true});
    }
  }
  core::Series flat_end = walk(3000, 5).Close;  // a flat close for the last 300 bars: means equal to it stay
  for (size_t i = 2700; i < 3000; ++i) flat_end[i] = flat_end[2700];
  cases.push_back({"flat end", flat_end, true});
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    // Flat where the bounds start, then a walk of 100 bars: the means come to sit on a close that
    // a blend with itself would move by an ulp (the flat value is chosen so, for the 12- and the
    // 26-bar mean in turn).
    core::Series c = walk(3000, seed).Close;
    const double a = seed % 2 ? 2.0 / 13 : 2.0 / 27;
    double flat = c[2100];
    for (int k = 0; k < 1000 && (1 - a) * flat + a * flat == flat; ++k) flat = std::nextafter(flat, 0.0);
    for (size_t i = 2100; i < 2900; ++i) c[i] = flat;
    cases.push_back({"flat at the start " + std::to_string(seed), c, true});
  }
  core::Series steps(3000);  // few distinct values: means land on the value often
  for (size_t i = 0; i < steps.size(); ++i) steps[i] = 100 + 25 * static_cast<double>((i / 37) % 4);
  cases.push_back({"steps", steps, true});
  core::Series around_zero(3000);
  for (size_t i = 0; i < around_zero.size(); ++i) around_zero[i] = std::sin(static_cast<double>(i) * 0.05);
  cases.push_back({"around zero", around_zero, false});
  core::Series fallen = walk(3000, 9).Close;  // a range far wider than the last prices
  for (size_t i = 0; i < 100; ++i) fallen[i] = 1e12;
  cases.push_back({"fallen from far above", fallen, false});
  core::Series gap = walk(3000, 2).Close;
  gap[2990] = NaN;
  cases.push_back({"a gap", gap, false});
  cases.push_back({"short", walk(801, 3).Close, false});

  int bounded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [line, signal] = core::macd(c.closes);
    const size_t n = c.closes.size();
    const auto check = [&](const core::MacdTail& t) {
      EXPECT_TRUE(same_bits(t.line_last, line[n - 1]));
      EXPECT_TRUE(same_bits(t.line_before, line[n - 2]));
      EXPECT_TRUE(same_bits(t.signal_last, signal[n - 1]));
      EXPECT_TRUE(same_bits(t.signal_before, signal[n - 2]));
    };
    check(core::macd_tail(c.closes));
    // Leads where the bounds meet just before the end as well as the two of macd_tail.
    for (size_t lead : {size_t{690}, size_t{700}, size_t{710}, size_t{720}, size_t{740}, size_t{800}, size_t{1600}}) {
      if (const auto t = core::detail::macd_tail_from_bounds(c.closes, 12, 26, 9, lead)) {
        check(*t);
        bounded += lead == 800;
      }
    }
    if (c.bounded) {
      EXPECT_TRUE(core::detail::macd_tail_from_bounds(c.closes, 12, 26, 9, 1600).has_value());
    }
    if (c.name == "a gap" || c.name == "short") {
      EXPECT_FALSE(core::detail::macd_tail_from_bounds(c.closes, 12, 26, 9, 800).has_value());
    }
  }
  EXPECT_GT(bounded, 40);  // the quick start serves most price histories
}
