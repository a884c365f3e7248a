#include "engine/indicators.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

std::optional<double> opt(double v) {
  return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}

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

namespace {

// One exponential mean, fed input by input. A skipped input decays the old mean's weight too, so
// the next value is blended as (w·y + a·x) / (w + a) with w = (1 − a)^(1 + skipped).
struct Ewm {
  double a, decay;
  double y = NaN;
  double w = 1.0;
  size_t seen = 0;
  explicit Ewm(double factor) : a(factor), decay(1.0 - factor) {}

  double push(double v) {
    if (seen == 0) {
      if (!std::isnan(v)) {
        y = v;
        seen = 1;
      }
      return y;
    }
    w *= decay;
    if (!std::isnan(v)) {
      ++seen;
      // Blending a value with itself could move it by an ulp; a flat run must stay exactly flat.
      if (y != v) y = blend(w, y, a, v);
      w = 1.0;
    }
    return y;
  }

  // The mean y after weight w blended with v: (w·y + a·v) / (w + a). With w > 0 it never
  // decreases as y grows (each rounding keeps order).
  static double blend(double w, double y, double a, double v) {
    const double den = w + a;
    double out = w * y + a * v;
    if (den != 1.0) out /= den;
    return out;
  }
};

// Bounds lo <= y <= hi of an exponential mean fed values without gaps, from bounds known at some
// bar: the mean after a value is blend(y) for y != v, which keeps order, or v itself. Once both
// bounds hold the same value (not a zero, whose sign they cannot tell) the mean is that value.
struct EwmBounds {
  double a, w, lo, hi;
  EwmBounds(double factor, double low, double high) : a(factor), w(1.0 - factor), lo(low), hi(high) {}
  bool known() const { return std::memcmp(&lo, &hi, sizeof lo) == 0 && lo != 0; }
  void push(double v) {
    double l = Ewm::blend(w, lo, a, v), h = Ewm::blend(w, hi, a, v);
    if (lo <= v && v <= hi) {
      l = std::min(l, v);
      h = std::max(h, v);
    }
    lo = l;
    hi = h;
  }
};

}  // namespace

Series ewm_mean(const Series& x, double a, size_t min_count) {
  Series out(x.size(), NaN);
  Ewm e(a);
  const size_t need = std::max<size_t>(min_count, 1);
  for (size_t i = 0; i < x.size(); ++i) {
    const double y = e.push(x[i]);
    if (e.seen >= need) out[i] = y;
  }
  return out;
}

Series ewm_span(const Series& x, double span, size_t min_count) {
  return ewm_mean(x, 2.0 / (span + 1.0), min_count);
}

Series rsi(const Series& closes, int period) {
  const size_t n = closes.size();
  Series out(n, NaN);
  if (period <= 0 || n == 0) return out;
  const double a = 1.0 / period;
  const size_t need = static_cast<size_t>(period);
  Ewm gain(a), loss(a);
  gain.push(NaN);  // bar 0 has no difference
  loss.push(NaN);
  for (size_t i = 1; i < n; ++i) {
    const double d = closes[i] - closes[i - 1];
    const bool has = !std::isnan(d);
    const double g = gain.push(has ? (d > 0 ? d : 0.0) : NaN);
    const double l = loss.push(has ? (d < 0 ? -d : 0.0) : NaN);
    // Without any loss yet the ratio is undefined: no value rather than 100.
    if (gain.seen >= need && l != 0) out[i] = 100.0 - 100.0 / (1.0 + g / l);
  }
  return out;
}

std::pair<Series, Series> macd(const Series& closes, int fast, int slow, int signal) {
  const size_t n = closes.size();
  Series line(n), sig(n);
  Ewm f(2.0 / (fast + 1.0)), s(2.0 / (slow + 1.0)), g(2.0 / (signal + 1.0));
  for (size_t i = 0; i < n; ++i) {
    line[i] = f.push(closes[i]) - s.push(closes[i]);
    sig[i] = g.push(line[i]);
  }
  return {std::move(line), std::move(sig)};
}

namespace detail {

std::optional<MacdTail> macd_tail_from_bounds(const Series& closes, int fast, int slow, int signal, size_t lead) {
  const size_t n = closes.size();
  const double af = 2.0 / (fast + 1.0), as = 2.0 / (slow + 1.0), ag = 2.0 / (signal + 1.0);
  // The bounds below hold for up to 2^20 values; each factor must leave the old mean a weight.
  if (lead + 2 > n || n > (size_t{1} << 20)) return std::nullopt;
  for (double a : {af, as, ag})
    if (!(a > 0 && a < 1)) return std::nullopt;
  // Every mean of values in [m, M] stays in it but for the roundings, under 4 units in the last
  // place of max(|m|, |M|) a step: 2^20 steps move it less than 1e-9 of that.
  double m0 = std::numeric_limits<double>::infinity(), m1 = m0, M0 = -m0, M1 = -m0;
  bool finite = true;
  for (size_t i = 0; i + 1 < n; i += 2) {
    finite = finite && std::isfinite(closes[i]) && std::isfinite(closes[i + 1]);
    m0 = std::min(m0, closes[i]);
    M0 = std::max(M0, closes[i]);
    m1 = std::min(m1, closes[i + 1]);
    M1 = std::max(M1, closes[i + 1]);
  }
  if (n % 2) {
    finite = finite && std::isfinite(closes[n - 1]);
    m0 = std::min(m0, closes[n - 1]);
    M0 = std::max(M0, closes[n - 1]);
  }
  if (!finite) return std::nullopt;  // a gap or an infinity: the plain run
  const double m = std::min(m0, m1), M = std::max(M0, M1);
  const double slack = 1e-8 * std::max(std::fabs(m), std::fabs(M));
  if (!(slack > 0)) return std::nullopt;
  // The line (fast − slow) and so its mean stay within ±R.
  const double R = (M - m + 2 * slack) * (1 + 1e-7) + slack;

  size_t i = n - lead;
  EwmBounds fb(af, m - slack, M + slack), sb(as, m - slack, M + slack);
  for (; i < n && !(fb.known() && sb.known()); ++i) {
    fb.push(closes[i]);
    sb.push(closes[i]);
  }
  Ewm f(af), s(as), g(ag);
  f.y = fb.lo;
  s.y = sb.lo;
  f.seen = s.seen = 1;
  EwmBounds gb(ag, -R, R);
  MacdTail out;
  for (; i < n; ++i) {
    const double line = f.push(closes[i]) - s.push(closes[i]);
    double sig;
    if (g.seen) {
      sig = g.push(line);
    } else {
      gb.push(line);
      sig = NaN;
      if (gb.known()) {
        g.y = sig = gb.lo;
        g.seen = 1;
      }
    }
    out.line_before = out.line_last;
    out.signal_before = out.signal_last;
    out.line_last = line;
    out.signal_last = sig;
  }
  // Both lines must be known at the last two bars.
  if (!(fb.known() && sb.known()) || std::isnan(out.signal_before)) return std::nullopt;
  return out;
}

}  // namespace detail

MacdTail macd_tail(const Series& closes, int fast, int slow, int signal) {
  // The means forget their start by (1 − a) a step: on prices, bounds started 800 bars from the
  // end meet the true means before it (about 700 for a 26-bar mean and a 9-bar signal), so the
  // history before them need not be run.
  for (size_t lead : {size_t{800}, size_t{1600}})
    if (auto t = detail::macd_tail_from_bounds(closes, fast, slow, signal, lead)) return *t;
  const size_t n = closes.size();
  Ewm f(2.0 / (fast + 1.0)), s(2.0 / (slow + 1.0)), g(2.0 / (signal + 1.0));
  MacdTail out;
  for (size_t i = 0; i < n; ++i) {
    const double line = f.push(closes[i]) - s.push(closes[i]);
    const double sig = g.push(line);
    out.line_before = out.line_last;
    out.signal_before = out.signal_last;
    out.line_last = line;
    out.signal_last = sig;
  }
  return out;
}

namespace detail {

namespace {

// Window extremes by doubling: after the passes m[i] is the extreme of x[i .. i+p-1] for the
// largest power of two p <= k, so a window of k bars starting at L is the extreme of m[L] and
// m[L+k-p]. Each pass is a plain element-wise loop without a carried dependency (cheap and easy
// to vectorise), and the cost stays linear for any window. A missing value counts as beyond
// every price, so a window that holds one never matches its centre bar.
template <bool kHigh>
size_t sliding_extremes(const double* x, size_t n, size_t k, double* d) {
  constexpr double kMissing =
      kHigh ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < n; ++i) d[i] = std::isnan(x[i]) ? kMissing : x[i];
  size_t p = 1;
  for (; 2 * p <= k; p *= 2) {
    const size_t count = n - 2 * p + 1;  // n >= k >= 2p
    for (size_t i = 0; i < count; ++i) d[i] = kHigh ? std::max(d[i], d[i + p]) : std::min(d[i], d[i + p]);
  }
  return p;
}

// The match bits of centres [c, c + 64) (those below `centres`): bit j when x[w + c + j] is the
// extreme of its window, read from the doubled extremes d.
template <bool kHigh>
std::uint64_t match_bits(const double* x, const double* d, size_t c, size_t centres, size_t w, size_t shift) {
  const size_t end = std::min(c + 64, centres);
  std::uint64_t bits = 0;
  size_t j = c;
#if defined(__SSE2__)
  // Two centres per step; max/min of two values that are never NaN (a gap became an infinity),
  // and equality with the centre is the same whichever of two equal zeros they give.
  for (; j + 2 <= end; j += 2) {
    const __m128d a = _mm_loadu_pd(d + j), b = _mm_loadu_pd(d + j + shift);
    const __m128d ext = kHigh ? _mm_max_pd(a, b) : _mm_min_pd(a, b);
    const int m = _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(x + w + j), ext));
    bits |= static_cast<std::uint64_t>(m) << (j - c);
  }
#endif
  for (; j < end; ++j) {
    const double ext = kHigh ? std::max(d[j], d[j + shift]) : std::min(d[j], d[j + shift]);
    bits |= static_cast<std::uint64_t>(x[w + j] == ext) << (j - c);
  }
  return bits;
}

template <bool kHigh>
void centred_extremes(const double* x, size_t n, size_t w, size_t offset, std::vector<size_t>& out, double* d) {
  const size_t k = 2 * w + 1;
  const size_t p = sliding_extremes<kHigh>(x, n, k, d);
  // The matches as bits, 64 centres a word, then read set bit by set bit: no branch per centre.
  const size_t centres = n - 2 * w;
  out.clear();
  out.reserve(centres / (w + 1) + 8);  // points of one kind lie more than w bars apart unless they tie
  for (size_t c = 0; c < centres; c += 64)
    for (std::uint64_t bits = match_bits<kHigh>(x, d, c, centres, w, k - p); bits != 0; bits &= bits - 1)
      out.push_back(offset + w + c + static_cast<size_t>(std::countr_zero(bits)));
}

// Folds the closes c[from, to) into a running lowest and highest close; missing closes fail both
// comparisons and drop out.
void fold_closes(const double* c, size_t from, size_t to, double& lo, double& hi) {
  double lo2 = lo, hi2 = hi;
  size_t j = from;
  for (; j + 1 < to; j += 2) {  // two chains each, to halve the dependency on the previous bar
    lo = c[j] < lo ? c[j] : lo;
    hi = c[j] > hi ? c[j] : hi;
    lo2 = c[j + 1] < lo2 ? c[j + 1] : lo2;
    hi2 = c[j + 1] > hi2 ? c[j + 1] : hi2;
  }
  if (j < to) {
    lo = c[j] < lo ? c[j] : lo;
    hi = c[j] > hi ? c[j] : hi;
  }
  lo = std::min(lo, lo2);
  hi = std::max(hi, hi2);
}

// The extremes of the closes after each swing point. The suffix extremes of the closes are
// scanned as four quarters side by side, each from its own end (four short dependency chains
// instead of one long one), then a quarter's values are joined with the quarters after it.
void fill_later_extremes(const PriceTable& t, SwingIndices& s, double* sx) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const size_t newest = std::max(s.highs.empty() ? 0 : s.highs.back() + 1, s.lows.empty() ? 0 : s.lows.back() + 1);
  s.later_end = newest;
  s.lows_later_min.resize(s.lows.size());
  s.highs_later_max.resize(s.highs.size());
  if (newest == 0) return;
  const size_t base = std::min(s.highs.empty() ? newest : s.highs.front(), s.lows.empty() ? newest : s.lows.front()) + 1;
  const size_t len = newest - base;  // closes [base, newest) can follow a swing point
  const double* c = t.Close.data() + base;
  // sx[2j], sx[2j+1]: smallest and largest close of [j, end of j's quarter), j from base.
  const size_t q = len / 4;
  const size_t start[4] = {0, q, 2 * q, 3 * q}, end[4] = {q, 2 * q, 3 * q, len};
  double lo[4] = {kInf, kInf, kInf, kInf}, hi[4] = {-kInf, -kInf, -kInf, -kInf};
  auto step = [&](size_t k, size_t j) {
    lo[k] = c[j] < lo[k] ? c[j] : lo[k];  // a missing close fails both comparisons
    hi[k] = c[j] > hi[k] ? c[j] : hi[k];
    sx[2 * j] = lo[k];
    sx[2 * j + 1] = hi[k];
  };
  for (size_t j = end[3]; j > start[3] + q;) step(3, --j);  // the last quarter's extra closes
  for (size_t r = q; r > 0; --r) {
    step(0, start[0] + r - 1);
    step(1, start[1] + r - 1);
    step(2, start[2] + r - 1);
    step(3, start[3] + r - 1);
  }
  // The extremes of every quarter after quarter k.
  double after_lo[4], after_hi[4];
  after_lo[3] = kInf;
  after_hi[3] = -kInf;
  for (size_t k = 3; k > 0; --k) {
    after_lo[k - 1] = std::min(after_lo[k], lo[k]);
    after_hi[k - 1] = std::max(after_hi[k], hi[k]);
  }
  auto later = [&](size_t i, bool high) {
    const size_t j = i + 1 - base;  // the first close after the point
    if (j >= len) return high ? -kInf : kInf;
    const size_t k = (j >= start[1]) + (j >= start[2]) + (j >= start[3]);  // j's quarter
    return high ? std::max(sx[2 * j + 1], after_hi[k]) : std::min(sx[2 * j], after_lo[k]);
  };
  for (size_t k = 0; k < s.lows.size(); ++k) s.lows_later_min[k] = later(s.lows[k], false);
  for (size_t k = 0; k < s.highs.size(); ++k) s.highs_later_max[k] = later(s.highs[k], true);
}

// The nearest unbroken levels of the first `rows` bars, rows >= s.later_end: a level is broken
// by the extreme close after it, the one kept for it or one of the table's closes from
// s.later_end on. Each point is read once, without a branch on the prices; among equal levels
// the newest is kept, as the walk keeps it.
Levels levels_from_later_extremes(const PriceTable& t, const SwingIndices& s, size_t rows, double price, size_t w) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double tail_lo = kInf, tail_hi = -kInf;
  fold_closes(t.Close.data(), s.later_end, rows, tail_lo, tail_hi);
  auto inside = [&](const std::vector<size_t>& idx) {
    size_t k = idx.size();
    while (k > 0 && idx[k - 1] + w >= rows) --k;
    return k;
  };
  double support = NaN, resistance = NaN;  // NaN: none yet (fails every comparison)
  for (size_t k = inside(s.lows); k-- > 0;) {
    const double level = t.Low[s.lows[k]];
    const double later = std::min(s.lows_later_min[k], tail_lo);
    const bool take = !(later < level * (1.0 - BROKEN_TOLERANCE)) && level < price && !(support >= level);
    support = take ? level : support;
  }
  for (size_t k = inside(s.highs); k-- > 0;) {
    const double level = t.High[s.highs[k]];
    const double later = std::max(s.highs_later_max[k], tail_hi);
    const bool take = !(later > level * (1.0 + BROKEN_TOLERANCE)) && level > price && !(resistance <= level);
    resistance = take ? level : resistance;
  }
  Levels out;
  if (!std::isnan(support)) out.support = support;
  if (!std::isnan(resistance)) out.resistance = resistance;
  return out;
}

}  // namespace

SwingIndices swing_indices(const PriceTable& t, size_t from, size_t to, int window) {
  SwingIndices out;
  to = std::min(to, t.size());
  if (window < 0 || from >= to) return out;
  const size_t w = static_cast<size_t>(window);
  const size_t n = to - from;
  if (n < 2 * w + 1) return out;
  // One buffer, written before it is read, for the window extremes and the extremes of the later
  // closes (at most 2n values: the closes after the first swing point).
  const auto scratch = std::make_unique_for_overwrite<double[]>(2 * n + 2);
  centred_extremes<true>(t.High.data() + from, n, w, from, out.highs, scratch.get());
  centred_extremes<false>(t.Low.data() + from, n, w, from, out.lows, scratch.get());
  fill_later_extremes(t, out, scratch.get());
  return out;
}

Levels levels_from_swings(const PriceTable& t, const SwingIndices& swings, size_t rows, double price, int window) {
  Levels out;
  rows = std::min(rows, t.size());
  if (window < 0) return out;
  const size_t w = static_cast<size_t>(window);
  const bool kept = swings.later_end > 0 && swings.later_end <= rows &&
                    swings.lows_later_min.size() == swings.lows.size() &&
                    swings.highs_later_max.size() == swings.highs.size();
  if (kept) return levels_from_later_extremes(t, swings, rows, price, w);
  // Only swing points whose window lies inside the first `rows` bars exist for that table.
  auto last_inside = [&](const std::vector<size_t>& idx) {
    size_t k = idx.size();
    while (k > 0 && idx[k - 1] + w >= rows) --k;
    return k;
  };
  size_t hi = last_inside(swings.highs), lo = last_inside(swings.lows);
  // From the newest swing point back: the closes after each one are folded in once, so every
  // level is checked for a later break in one pass over the table.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double later_min = kInf, later_max = -kInf;  // no later close yet: nothing can be broken
  size_t folded = rows;                        // closes [folded, rows) are in later_min/max
  while (hi > 0 || lo > 0) {
    const size_t i = std::max(hi > 0 ? swings.highs[hi - 1] : 0, lo > 0 ? swings.lows[lo - 1] : 0);
    fold_closes(t.Close.data(), i + 1, folded, later_min, later_max);
    folded = i + 1;
    if (lo > 0 && swings.lows[lo - 1] == i) {
      --lo;
      const double level = t.Low[i];
      const bool broken = later_min < level * (1.0 - BROKEN_TOLERANCE);
      if (!broken && level < price && !(out.support && *out.support >= level)) out.support = level;
    }
    if (hi > 0 && swings.highs[hi - 1] == i) {
      --hi;
      const double level = t.High[i];
      const bool broken = later_max > level * (1.0 + BROKEN_TOLERANCE);
      if (!broken && level > price && !(out.resistance && *out.resistance <= level)) out.resistance = level;
    }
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
  rows = std::min(rows, t.size());
  return levels_from_swings(t, swing_indices(t, 0, rows, window), rows, price, window);
}

}  // namespace detail

SwingPoints swing_points(const PriceTable& t, int window) {
  return detail::swing_points_rows(t, t.size(), window);
}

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
