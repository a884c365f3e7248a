#include "engine/indicators.h"

#include <algorithm>
#include <cmath>

namespace core {

namespace {

// Running sum that stays accurate while values enter and leave (Neumaier's compensation), so a
// moving average over thousands of bars does not drift away from the plain mean of its window.
struct CompensatedSum {
  double sum = 0, comp = 0;
  void add(double v) {
    double t = sum + v;
    if (std::fabs(sum) >= std::fabs(v)) {
      comp += (sum - t) + v;
    } else {
      comp += (v - t) + sum;
    }
    sum = t;
  }
  double value() const { return sum + comp; }
};

std::optional<double> opt(double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); }

}  // namespace

Series sma(const Series& x, size_t n) {
  Series out(x.size(), NaN);
  if (n == 0) return out;
  CompensatedSum sum;
  size_t missing = 0;
  size_t same_run = 0;  // equal values ending at i: a flat window averages to exactly that value
  for (size_t i = 0; i < x.size(); ++i) {
    const double v = x[i];
    if (std::isnan(v)) {
      ++missing;
    } else {
      sum.add(v);
    }
    if (i >= n) {
      const double old = x[i - n];
      if (std::isnan(old)) {
        --missing;
      } else {
        sum.add(-old);
      }
    }
    same_run = (i > 0 && v == x[i - 1]) ? same_run + 1 : 1;
    if (i + 1 >= n && missing == 0) out[i] = same_run >= n ? v : sum.value() / static_cast<double>(n);
  }
  return out;
}

std::optional<double> sma_last(const Series& x, size_t n) {
  if (n == 0 || x.size() < n) return std::nullopt;
  CompensatedSum sum;
  bool flat = true;
  const size_t from = x.size() - n;
  for (size_t i = from; i < x.size(); ++i) {
    if (std::isnan(x[i])) return std::nullopt;
    sum.add(x[i]);
    flat = flat && x[i] == x[from];
  }
  return flat ? x[from] : sum.value() / static_cast<double>(n);
}

Series ewm_mean(const Series& x, double a, size_t min_count) {
  Series out(x.size(), NaN);
  const double decay = 1.0 - a;
  double y = NaN;
  double w = 1.0;  // weight of the running mean against a new input
  size_t seen = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double v = x[i];
    const bool has = !std::isnan(v);
    if (seen == 0) {
      if (has) {
        y = v;
        seen = 1;
      }
    } else {
      w *= decay;  // a skipped input decays the old mean too
      if (has) {
        ++seen;
        if (y != v) y = (w * y + a * v) / (w + a);
        w = 1.0;
      }
    }
    if (seen > 0 && seen >= min_count) out[i] = y;
  }
  return out;
}

Series ewm_span(const Series& x, double span, size_t min_count) { return ewm_mean(x, 2.0 / (span + 1.0), min_count); }

Series rsi(const Series& closes, int period) {
  const size_t n = closes.size();
  Series gain(n, NaN), loss(n, NaN), out(n, NaN);
  for (size_t i = 1; i < n; ++i) {
    const double d = closes[i] - closes[i - 1];
    if (std::isnan(d)) continue;
    gain[i] = d > 0 ? d : 0.0;
    loss[i] = d < 0 ? -d : 0.0;
  }
  if (period <= 0) return out;
  const double a = 1.0 / period;
  const Series g = ewm_mean(gain, a, static_cast<size_t>(period));
  const Series l = ewm_mean(loss, a, static_cast<size_t>(period));
  for (size_t i = 0; i < n; ++i) {
    // Without any loss yet the ratio is undefined: no value rather than 100.
    if (std::isnan(g[i]) || std::isnan(l[i]) || l[i] == 0) continue;
    out[i] = 100.0 - 100.0 / (1.0 + g[i] / l[i]);
  }
  return out;
}

std::pair<Series, Series> macd(const Series& closes, int fast, int slow, int signal) {
  const Series f = ewm_span(closes, fast);
  const Series s = ewm_span(closes, slow);
  Series line(closes.size());
  for (size_t i = 0; i < closes.size(); ++i) line[i] = f[i] - s[i];
  Series sig = ewm_span(line, signal);
  return {std::move(line), std::move(sig)};
}

namespace detail {

namespace {

// Whether bar i is the highest (lowest) of bars i-w..i+w; a missing value in the window fails
// every comparison and so disqualifies the bar.
bool is_swing_high(const std::vector<double>& high, size_t i, size_t w) {
  const double h = high[i];
  for (size_t j = i - w; j <= i + w; ++j)
    if (!(h >= high[j])) return false;
  return true;
}

bool is_swing_low(const std::vector<double>& low, size_t i, size_t w) {
  const double l = low[i];
  for (size_t j = i - w; j <= i + w; ++j)
    if (!(l <= low[j])) return false;
  return true;
}

}  // namespace

SwingIndices swing_indices(const PriceTable& t, size_t from, size_t to, int window) {
  SwingIndices out;
  to = std::min(to, t.size());
  if (window < 0 || from >= to) return out;
  const size_t w = static_cast<size_t>(window);
  if (to - from < 2 * w + 1) return out;
  for (size_t i = from + w; i + w < to; ++i) {
    if (is_swing_high(t.High, i, w)) out.highs.push_back(i);
    if (is_swing_low(t.Low, i, w)) out.lows.push_back(i);
  }
  return out;
}

SwingPoints swing_points_rows(const PriceTable& t, size_t rows, int window) {
  const SwingIndices idx = swing_indices(t, 0, rows, window);
  SwingPoints out;
  out.highs.reserve(idx.highs.size());
  out.lows.reserve(idx.lows.size());
  for (size_t i : idx.highs) out.highs.push_back(t.dates[i]);
  for (size_t i : idx.lows) out.lows.push_back(t.dates[i]);
  return out;
}

Levels nearest_support_resistance_rows(const PriceTable& t, size_t rows, double price, int window) {
  Levels out;
  rows = std::min(rows, t.size());
  if (window < 0 || rows < 2 * static_cast<size_t>(window) + 1) return out;
  const size_t w = static_cast<size_t>(window);
  // One pass from the newest bar back: the lowest and highest close after bar i are known when
  // bar i is tested, so every swing level is checked for a later break at once.
  double later_min = NaN, later_max = NaN;
  for (size_t i = rows; i-- > 0;) {
    if (i >= w && i + w < rows) {
      if (is_swing_low(t.Low, i, w)) {
        const double level = t.Low[i];
        const bool broken = later_min < level * (1.0 - BROKEN_TOLERANCE);
        if (!broken && level < price && !(out.support && *out.support >= level)) out.support = level;
      }
      if (is_swing_high(t.High, i, w)) {
        const double level = t.High[i];
        const bool broken = later_max > level * (1.0 + BROKEN_TOLERANCE);
        if (!broken && level > price && !(out.resistance && *out.resistance <= level)) out.resistance = level;
      }
    }
    const double c = t.Close[i];
    if (!std::isnan(c)) {
      if (!(later_min <= c)) later_min = c;
      if (!(later_max >= c)) later_max = c;
    }
  }
  return out;
}

}  // namespace detail

SwingPoints swing_points(const PriceTable& t, int window) { return detail::swing_points_rows(t, t.size(), window); }

Levels nearest_support_resistance(const PriceTable& t, double price, int window) {
  return detail::nearest_support_resistance_rows(t, t.size(), price, window);
}

Rebound recent_bounce_extent(const PriceTable& daily, size_t lookback) {
  Rebound out;
  if (daily.empty()) return out;
  const size_t from = lookback >= daily.size() ? 0 : daily.size() - lookback;
  double low = NaN;
  for (size_t i = from; i < daily.size(); ++i)
    if (!(low <= daily.Low[i]) && !std::isnan(daily.Low[i])) low = daily.Low[i];
  out.origin_low = opt(low);
  if (!out.origin_low || *out.origin_low <= 0) return out;
  out.rally_pct = opt((daily.Close.back() / low - 1.0) * 100.0);
  return out;
}

}  // namespace core
