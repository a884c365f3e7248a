#pragma once
// Numeric building blocks of the engine: moving averages, exponential means, RSI, MACD, swing
// points, unbroken support/resistance and the recent rebound. Pure functions of a price table.
//
// Missing values (NaN) pass through element-wise arithmetic as missing; a comparison with a
// missing value is false. Reductions over a run of bars (largest, smallest, mean, sum) skip
// missing values and have no value only when every value of the run is missing.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "model/price_table.h"

namespace core {

using Series = std::vector<double>;

// How far a later close must pass a swing level, as a fraction of the level, to break it.
inline constexpr double BROKEN_TOLERANCE = 0.01;

// Simple moving average of n values ending at each bar; missing for the first n-1 bars and
// wherever the window holds a missing value.
Series sma(const Series& x, size_t n);

// The simple moving average at the last bar only (no value when x is shorter than n).
std::optional<double> sma_last(const Series& x, size_t n);

// Exponential mean with factor a (0 < a <= 1), starting at the first value. A missing input
// keeps the previous mean; the next value is blended with the weight the skipped inputs decayed
// by. The output has no value until min_count inputs with a value have entered.
Series ewm_mean(const Series& x, double a, size_t min_count = 0);

// Exponential mean of span s (a = 2 / (s + 1)).
Series ewm_span(const Series& x, double span, size_t min_count = 0);

// Relative strength index, 0..100 (Wilder's smoothing as an exponential mean with a = 1/period,
// first value at bar `period`). No value where no loss has occurred yet.
Series rsi(const Series& closes, int period = 14);

// MACD line (fast − slow exponential mean) and its signal line, both in full.
std::pair<Series, Series> macd(const Series& closes, int fast = 12, int slow = 26, int signal = 9);

// macd's two lines at the last two bars (NaN where the table is shorter), the same values
// without keeping the series.
struct MacdTail {
  double line_before = NaN, line_last = NaN, signal_before = NaN, signal_last = NaN;
};
MacdTail macd_tail(const Series& closes, int fast = 12, int slow = 26, int signal = 9);

namespace detail {
// macd_tail from bounds of the three means started `lead` bars before the end instead of from the
// first bar: the values, when the bounds close on the means by the last two bars, else nullopt
// (also for gaps, infinities and tables shorter than lead + 2).
std::optional<MacdTail> macd_tail_from_bounds(const Series& closes, int fast, int slow, int signal, size_t lead);
}  // namespace detail

struct SwingPoints {
  std::vector<Date> highs;  // oldest first
  std::vector<Date> lows;
};

// Bars whose High (Low) is the extreme of the complete 2·window+1 bars centred on them.
SwingPoints swing_points(const PriceTable& t, int window = 5);

struct Levels {
  std::optional<double> support;     // highest unbroken swing low strictly below the price
  std::optional<double> resistance;  // lowest unbroken swing high strictly above the price
};

Levels nearest_support_resistance(const PriceTable& t, double price, int window = 5);

struct Rebound {
  std::optional<double> origin_low;  // smallest Low of the last `lookback` bars
  std::optional<double> rally_pct;   // last close above that low, in percent
};

Rebound recent_bounce_extent(const PriceTable& daily, size_t lookback = 20);

namespace detail {

// The same searches on the first `rows` bars of a table, without copying it (the engine asks
// for levels "as they stood yesterday" several times per analysis).
SwingPoints swing_points_rows(const PriceTable& t, size_t rows, int window);
Levels nearest_support_resistance_rows(const PriceTable& t, size_t rows, double price, int window);

// Indices of the swing highs and lows among bars [from, to) of t, ascending.
struct SwingIndices {
  std::vector<size_t> highs, lows;
  // For each swing low (high), the smallest (largest) close of t after it and before
  // `later_end`, one past the newest swing point; +inf (-inf) when there is none. The closes
  // after a level are what can break it, so every table cut at or after `later_end` reads its
  // levels from these and its own last closes instead of walking the closes again.
  std::vector<double> lows_later_min, highs_later_max;
  size_t later_end = 0;
};
SwingIndices swing_indices(const PriceTable& t, size_t from, size_t to, int window);

// Support and resistance of the first `rows` bars from the swing points of the whole table
// (swing_indices(t, 0, t.size(), window)): a swing point depends only on the bars of its window,
// so one search serves every shortened table.
Levels levels_from_swings(const PriceTable& t, const SwingIndices& swings, size_t rows, double price, int window);

}  // namespace detail

}  // namespace core
