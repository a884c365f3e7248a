/*
 * Judges the last bar of a daily price table twice: where its close lies among support and
 * resistance levels, and which of four technical signals leads. Each classifier first collects
 * numbers from the table, then hands plain levels or flags to a function in detail that makes the
 * decision, so a caller that already holds those values can skip the collecting. The detectors
 * share one set of swing points, either passed in or found once per call. Rows run oldest to
 * newest, and the last row counts as today.
 */
#include "engine/stages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <stdexcept>

#include "engine/indicators.h"
#include "platform/numfmt.h"

namespace core {

namespace {

std::optional<double> opt(double v) {
  return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}

// Rounded to one decimal the way a decimal display would round it (ties to even on the exact
// binary value), so 72.25 keeps 72.2.
double round1(double v) {
  // NaN and infinities skip the text round trip. The one caller passes a score from 0 to 100,
  // which fits easily in the buffer.
  if (!std::isfinite(v)) return v;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return std::strtod(buf, nullptr);
}

// Largest or smallest of v[from, to), skipping missing values (they fail the comparison); NaN
// when none has a value.
double max_of(const std::vector<double>& v, size_t from, size_t to) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  // Four running maxima side by side, so the whole history is not one chain of comparisons.
  double m0 = kNone, m1 = kNone, m2 = kNone, m3 = kNone;
  size_t i = from;
  // With from = 0 and to = 10, blocks start at rows 0 and 4; rows 8 and 9 are left to the next
  // loop, which folds them into m0.
  for (; i + 4 <= to; i += 4) {
    m0 = v[i] > m0 ? v[i] : m0;
    m1 = v[i + 1] > m1 ? v[i + 1] : m1;
    m2 = v[i + 2] > m2 ? v[i + 2] : m2;
    m3 = v[i + 3] > m3 ? v[i + 3] : m3;
  }
  for (; i < to; ++i) m0 = v[i] > m0 ? v[i] : m0;
  m0 = m1 > m0 ? m1 : m0;
  m2 = m3 > m2 ? m3 : m2;
  m0 = m2 > m0 ? m2 : m0;
  // Positive and negative zero compare equal, so this test catches both, and the four maxima may
  // have merged them in a different order than the rows have.
  if (m0 == 0) {
    // Which zero is kept depends on the order: the first of the table, as one chain keeps it.
    m0 = kNone;
    for (i = from; i < to; ++i) m0 = v[i] > m0 ? v[i] : m0;
  }
  return m0 == kNone ? NaN : m0;
}

double min_of(const std::vector<double>& v, size_t from, size_t to) {
  constexpr double kNone = std::numeric_limits<double>::infinity();
  double m = kNone;
  for (size_t i = from; i < to; ++i) m = v[i] < m ? v[i] : m;
  return m == kNone ? NaN : m;
}

}  // namespace

double detail::prior_average_volume(const PriceTable& daily) {
  const size_t n = daily.size();
  if (n < 2) return NaN;
  // For n = 30 this starts at row 9, and the loop stops before row 29, giving the 20 rows 9 to 28.
  // Today's volume stays out of the average it is measured against.
  const size_t from = n >= 21 ? n - 21 : 0;
  double sum = 0;
  size_t count = 0;
  for (size_t i = from; i + 1 < n; ++i) {
    // A missing volume also leaves the divisor, so it does not pull the mean down as a zero would.
    if (std::isnan(daily.Volume[i])) continue;
    sum += daily.Volume[i];
    ++count;
  }
  return count ? sum / static_cast<double>(count) : NaN;
}

namespace {

std::optional<double> higher(std::optional<double> a, std::optional<double> b) {
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

std::optional<double> lower(std::optional<double> a, std::optional<double> b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

}  // namespace

PositionResult classify_stage3(const PriceTable& daily, const PriceTable& weekly, double near_pct,
                               const detail::SwingIndices* daily_swings) {
  if (daily.empty()) throw std::invalid_argument("가격 위치를 판정할 일봉 데이터가 없습니다");
  const double price = daily.Close.back();
  const double highest = max_of(daily.High, 0, daily.size());
  // Swings passed in must come from a search with window 5, the width given here.
  const Levels d = daily_swings ? detail::levels_from_swings(daily, *daily_swings, daily.size(), price, 5)
                                : nearest_support_resistance(daily, price);
  return detail::position_from_levels(price, highest, d, nearest_support_resistance(weekly, price), near_pct);
}

namespace detail {

PositionResult position_from_levels(double price, double highest, const Levels& d, const Levels& w, double near_pct) {
  auto near = [&](const std::optional<double>& level) {
    // The distance is a share of the price, not of the level, and counts on either side: price 100
    // and level 98 give 0.02, which is near at 0.03.
    return level && std::fabs(price - *level) / price <= near_pct;
  };

  PositionResult r;
  r.levels = {d.support, d.resistance, w.support, w.resistance};
  r.info.set("현재가", opt(price));
  r.info.set("일봉지지선", d.support);
  r.info.set("일봉저항선", d.resistance);
  r.info.set("주봉지지선", w.support);
  r.info.set("주봉저항선", w.resistance);

  // Tested before any level, so a new high wins even when a support or resistance is near. With a
  // highest of 1000 and near_pct 0.03, a price of 975 qualifies. A NaN highest fails the
  // comparison and falls through to the levels.
  if (price >= highest * (1.0 - near_pct)) {
    r.kind = PositionCode::NewHigh;
    r.code = to_text(r.kind);
    r.desc = "역대 최고점 근접/돌파";
    r.info.set("역대최고가", opt(highest));
    r.info.set("위치점수", 100.0);
    return r;
  }

  const bool near_support = near(d.support) || near(w.support);
  const bool near_resist = near(d.resistance) || near(w.resistance);
  // The higher support and the lower resistance form the tightest band the two timeframes give; if
  // one timeframe has no level, the other's is used.
  const std::optional<double> support = higher(d.support, w.support);
  const std::optional<double> resist = lower(d.resistance, w.resistance);

  double score;
  if (support && resist && *resist > *support) {
    // Support 90, resistance 110 and price 95 give 25. The condition above keeps the divisor
    // positive, and the clamp holds prices outside the band at 0 or 100.
    score = std::clamp((price - *support) / (*resist - *support) * 100.0, 0.0, 100.0);
  } else if (support) {
    // With only one side known there is no band to measure, so the score is a fixed step that
    // depends on nearness.
    score = near_support ? 15 : 40;
  } else if (resist) {
    score = near_resist ? 85 : 60;
  } else {
    score = 50;
  }
  r.info.set("위치점수", round1(score));

  if (near_support && near_resist) {
    // resist has a value here, because near_resist needs at least one resistance to be present.
    const double dist_pct = (*resist - price) / price * 100.0;
    r.kind = PositionCode::Mixed;
    r.code = to_text(r.kind);
    r.desc = "지지선 근처이면서 저항선(" + numfmt::format(*resist, ",.0f") + ")도 " + numfmt::format(dist_pct, "+.1f") +
             "%밖에 안 남음 → 반등 신호가 나와도 저항 돌파 전에는 추격매수 신중";
  } else if (near_support) {
    r.kind = PositionCode::Support;
    r.code = to_text(r.kind);
    r.desc = "저점/지지선 근처";
  } else if (near_resist) {
    r.kind = PositionCode::Resistance;
    r.code = to_text(r.kind);
    r.desc = "고점/저항선 근처";
  } else {
    r.kind = PositionCode::Neutral;
    r.code = to_text(r.kind);
    r.desc = "지지선과 저항선 사이";
  }
  return r;
}

}  // namespace detail

namespace {

// The detectors on swing points found once for the whole daily table (window 5).
struct DailySwings {
  const PriceTable& daily;
  // Must stay declared before swings, which may bind to it during construction. A copied object
  // would still refer to the source's own, so pass this struct by reference.
  detail::SwingIndices own;
  const detail::SwingIndices& swings;
  explicit DailySwings(const PriceTable& t, const detail::SwingIndices* given = nullptr)
      : daily(t),
        own(given ? detail::SwingIndices{} : detail::swing_indices(t, 0, t.size(), 5)),
        swings(given ? *given : own) {}
  Levels levels(size_t rows, double price) const { return detail::levels_from_swings(daily, swings, rows, price, 5); }
};

}  // namespace

namespace detail {

bool bearish_divergence_at(const PriceTable& daily, std::span<const size_t> h, const Series* rsi_of_closes,
                           size_t lookback, int window) {
  const size_t n = daily.size();
  const size_t from = n > lookback ? n - lookback : 0;
  // Swing highs of the last `lookback` bars: those of the whole table whose window starts there.
  const size_t first = from + static_cast<size_t>(window);
  // For n = 100, lookback 40 and window 5, first is 65. The indices ascend, so checking the
  // earlier of the last two peaks covers both.
  if (h.size() < 2 || h[h.size() - 2] < first) return false;
  const size_t i1 = h[h.size() - 2], i2 = h.back();
  // Written as a negated comparison so that equal highs end the check here.
  if (!(daily.High[i2] > daily.High[i1])) return false;
  // The RSI runs over the whole history so its smoothing has settled by the two peaks.
  if (rsi_of_closes) return (*rsi_of_closes)[i2] < (*rsi_of_closes)[i1];
  // Reached only after the price test has passed, so the full RSI pass is not spent on tables that
  // cannot diverge.
  const Series r = rsi(daily.Close, 14);
  return r[i2] < r[i1];
}

bool shooting_breakout_at(const PriceTable& daily, const Levels& yesterday, double vol_mult) {
  const size_t n = daily.size();
  if (n < 2) return false;
  const double price = daily.Close[n - 1];
  const double avg = prior_average_volume(daily);
  // A NaN average fails avg > 0, so without earlier volumes there is no breakout. An average of
  // 1000 with vol_mult 1.5 needs at least 1500 today.
  return yesterday.resistance && price >= *yesterday.resistance && avg > 0 && daily.Volume[n - 1] >= avg * vol_mult;
}

bool support_bounce_at(const PriceTable& daily, const Levels& today, double near_pct, size_t lookback,
                       double vol_mult) {
  const size_t n = daily.size();
  if (n == 0) return false;
  const double price = daily.Close[n - 1];
  const std::optional<double> support = today.support;
  if (!support) return false;
  const double recent_low = min_of(daily.Low, n > lookback ? n - lookback : 0, n);
  // Measured against the support this time: support 100 and a recent low of 98 give 0.02, a touch
  // at 0.03. The close must then exceed 98 × 1.02 = 99.96 to count as a bounce.
  const bool touched = std::fabs(recent_low - *support) / *support <= near_pct;
  const bool bounced = price > recent_low * 1.02;
  const double avg = prior_average_volume(daily);
  const bool volume_ok = avg > 0 && daily.Volume[n - 1] >= avg * vol_mult;
  return touched && bounced && volume_ok;
}

bool low_defense_fail_at(const PriceTable& daily, const Levels& reference, double near_pct, size_t lookback) {
  const size_t n = daily.size();
  if (n <= lookback) return false;
  const std::optional<double> support = reference.support;
  if (!support) return false;
  // With support 100 and near_pct 0.02, a close of 97 fails the defense while 99 is still within
  // the margin.
  return daily.Close[n - 1] < *support * (1.0 - near_pct);
}

}  // namespace detail

namespace {

bool shooting_breakout(const DailySwings& ds, double vol_mult) {
  const size_t n = ds.daily.size();
  if (n < 2) return false;
  // Yesterday's resistance above yesterday's close.
  return detail::shooting_breakout_at(ds.daily, ds.levels(n - 1, ds.daily.Close[n - 2]), vol_mult);
}

bool support_bounce(const DailySwings& ds, double near_pct, size_t lookback, double vol_mult) {
  const size_t n = ds.daily.size();
  if (n == 0) return false;
  return detail::support_bounce_at(ds.daily, ds.levels(n, ds.daily.Close[n - 1]), near_pct, lookback, vol_mult);
}

bool low_defense_fail(const DailySwings& ds, double near_pct, size_t lookback) {
  const size_t n = ds.daily.size();
  if (n <= lookback) return false;
  // For n = 10 and lookback 3 the levels come from rows 0 to 6, against the close of row 6, so the
  // latest bars cannot move the support they are tested on. The guard above keeps ref_rows at 1 or
  // more, so the subtraction below cannot wrap.
  const size_t ref_rows = n - lookback;
  return detail::low_defense_fail_at(ds.daily, ds.levels(ref_rows, ds.daily.Close[ref_rows - 1]), near_pct, lookback);
}

}  // namespace

bool detect_bearish_divergence(const PriceTable& daily, size_t lookback, int window) {
  const size_t n = daily.size();
  const size_t from = n > lookback ? n - lookback : 0;
  return detail::bearish_divergence_at(daily, detail::swing_indices(daily, from, n, window).highs, nullptr, lookback,
                                       window);
}

bool detect_shooting_breakout(const PriceTable& daily, double vol_mult) {
  return shooting_breakout(DailySwings(daily), vol_mult);
}

bool detect_support_bounce(const PriceTable& daily, double near_pct, size_t lookback, double vol_mult) {
  return support_bounce(DailySwings(daily), near_pct, lookback, vol_mult);
}

bool detect_low_defense_fail(const PriceTable& daily, double near_pct, size_t lookback) {
  return low_defense_fail(DailySwings(daily), near_pct, lookback);
}

SignalResult classify_stage4(const PriceTable& daily, const detail::SwingIndices* daily_swings) {
  if (daily.size() < 2) throw std::invalid_argument("기술 신호를 판정하려면 일봉이 2개 이상 필요합니다");
  // The four detectors are independent; they only share the one swing search of the table.
  const DailySwings ds(daily, daily_swings);
  // The order of these flags is a contract: signal_from_flags matches them to SIGNAL_CODES by
  // position.
  return detail::signal_from_flags({detail::bearish_divergence_at(daily, ds.swings.highs, nullptr, 40, 5),
                                    shooting_breakout(ds, 1.5), support_bounce(ds, 0.03, 3, 1.0),
                                    low_defense_fail(ds, 0.02, 3)});
}

SignalResult detail::signal_from_flags(const std::array<bool, 4>& on) {
  SignalResult r;
  r.kind = SignalCode::Watch;
  int best_severity = 0;
  for (size_t i = 0; i < std::size(on); ++i) {
    const SignalCodeRow& row = SIGNAL_CODES[i];
    r.signals.set(row.text, on[i]);
    // The strict comparison lets the earlier row win a tie in severity. All flags are recorded,
    // but with none set the kind stays Watch, whose text is looked up below like the others.
    if (on[i] && row.severity > best_severity) {
      r.kind = row.code;
      best_severity = row.severity;
    }
  }
  const SignalCodeRow& lead = signal_row(r.kind);
  r.code = lead.text;
  r.desc = lead.desc;
  return r;
}

}  // namespace core
