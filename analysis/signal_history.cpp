/*
 * Replays a stock's past day by day and measures what followed each change of reading. One forward
 * pass grows the cut table, the partial weekly and monthly bars and the swing levels together, so
 * a day sees only bars up to itself and nothing is rebuilt from the start. The resulting days are
 * scanned for changes of action or signal, each change is measured against later daily bars, and
 * the outcomes are grouped into summary rows. Calls refer to days by index, so the two vectors
 * belong together.
 */
#include "analysis/signal_history.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <span>

#include "analysis/read.h"
#include "engine/indicators.h"
#include "engine/price_data.h"
#include "engine/stages.h"
#include "engine/verdict.h"
#include "model/calendar.h"
#include "scorecard/scorecard.h"

namespace analysis {

namespace {

// Must equal the window read_stages passes to swing_indices; otherwise replayed days and read_day
// would work from different swing points.
constexpr int kWindow = 5;  // the swing window of the classifiers
constexpr size_t kTouchHorizon = 60;

// Unbroken swing levels of the first `rows` bars, kept up to date as bars come in. A level once
// broken by a later close stays broken, and a swing point comes into sight when the last bar of
// its window arrives, so each bar does a little work instead of a search of the whole table.
class LevelTracker {
 public:
  // Keeps references only, so the table and the swing indices must outlive the tracker.
  LevelTracker(const core::PriceTable& t, const core::detail::SwingIndices& swings) : t_(t), swings_(swings) {}

  // Moves forward only: a row count at or below the current one does nothing. For each new bar,
  // the levels its close breaks are dropped first, then newly visible swing points are added,
  // which reveal checks against that same close.
  void advance(size_t rows) {
    while (rows_ < rows) {
      const size_t r = rows_++;
      const double c = t_.Close[r];
      // Lows ascending and highs descending: the ones a close breaks are always at the back.
      while (!lows_.empty() && c < lows_.back() * (1.0 - core::BROKEN_TOLERANCE)) lows_.pop_back();
      while (!highs_.empty() && c > highs_.back() * (1.0 + core::BROKEN_TOLERANCE)) highs_.pop_back();
      // A swing at index 10 becomes visible when rows_ reaches 16, that is when bar 15, the last
      // of its window, is in. The loop stops at the first swing still out of sight, so the indices
      // must be in ascending order.
      for (; next_low_ < swings_.lows.size() && swings_.lows[next_low_] + kWindow < rows_; ++next_low_)
        reveal(swings_.lows[next_low_], false);
      for (; next_high_ < swings_.highs.size() && swings_.highs[next_high_] + kWindow < rows_; ++next_high_)
        reveal(swings_.highs[next_high_], true);
    }
  }

  // Support is the highest level strictly below the price, resistance the lowest one strictly
  // above. With lows 90, 95 and 100 and a price of 100, support is 95. A NaN price fails every
  // comparison and sets neither.
  core::Levels query(double price) const {
    core::Levels out;
    const auto lo = std::lower_bound(lows_.begin(), lows_.end(), price);
    if (lo != lows_.begin()) out.support = *(lo - 1);
    const auto hi = std::partition_point(highs_.begin(), highs_.end(), [price](double h) { return h > price; });
    if (hi != highs_.begin()) out.resistance = *(hi - 1);
    return out;
  }

 private:
  // A newly seen swing point is checked against the closes already after it.
  void reveal(size_t i, bool high) {
    const double level = high ? t_.High[i] : t_.Low[i];
    // The swing's own bar is left out, and a NaN close breaks nothing.
    for (size_t j = i + 1; j < rows_; ++j) {
      const double c = t_.Close[j];
      if (high ? c > level * (1.0 + core::BROKEN_TOLERANCE) : c < level * (1.0 - core::BROKEN_TOLERANCE)) return;
    }
    if (high) {
      highs_.insert(std::upper_bound(highs_.begin(), highs_.end(), level, std::greater<>()), level);
    } else {
      lows_.insert(std::upper_bound(lows_.begin(), lows_.end(), level), level);
    }
  }

  const core::PriceTable& t_;
  const core::detail::SwingIndices& swings_;
  size_t rows_ = 0, next_low_ = 0, next_high_ = 0;
  std::vector<double> lows_;   // ascending
  std::vector<double> highs_;  // descending
};

// Weekly or monthly bars of the daily bars seen so far: the bins before the current one are
// final, the current one is replaced as each day adds to it (the reductions of resample_ohlcv,
// in the same order, so the values are the same).
class BinBuilder {
 public:
  explicit BinBuilder(core::BinKey key) : key_(key) {}

  // Folds one day into its bin: first known open, highest high, lowest low, last known close,
  // summed volume. Days must arrive in date order, since a changed key closes the previous bin for
  // good.
  void add(const core::PriceTable& daily, size_t r) {
    const core::Date k = key_(daily.dates[r]);
    if (!open_ || k != current_) {
      // The row count at this moment marks the finished bins. A previous bin that never got a
      // complete set of prices has no row and is not counted.
      complete_ = table_.size();
      current_ = k;
      open_ = true;
      o_ = h_ = l_ = c_ = core::NaN;
      v_ = 0;
    }
    const double o = daily.Open[r], h = daily.High[r], l = daily.Low[r], c = daily.Close[r], v = daily.Volume[r];
    if (std::isnan(o_) && !std::isnan(o)) o_ = o;
    if (!std::isnan(h) && (std::isnan(h_) || h > h_)) h_ = h;
    if (!std::isnan(l) && (std::isnan(l_) || l < l_)) l_ = l;
    if (!std::isnan(c)) c_ = c;
    if (!std::isnan(v)) v_ += v;
    // Drops the row written for this bin on an earlier day, so the open bin has at most one row.
    // After three days of one week the table holds the earlier weeks plus one row covering those
    // three days.
    resize(complete_);
    if (!std::isnan(o_) && !std::isnan(h_) && !std::isnan(l_) && !std::isnan(c_) && !std::isnan(v_))
      table_.push_back(current_, o_, h_, l_, c_, v_);
  }

  const core::PriceTable& table() const { return table_; }

 private:
  void resize(size_t n) {
    table_.dates.resize(n);
    for (auto* col : {&table_.Open, &table_.High, &table_.Low, &table_.Close, &table_.Volume}) col->resize(n);
  }

  core::BinKey key_;
  core::PriceTable table_;
  size_t complete_ = 0;
  core::Date current_{};
  bool open_ = false;
  double o_ = core::NaN, h_ = core::NaN, l_ = core::NaN, c_ = core::NaN, v_ = 0;
};

// Strictly ascending: a repeated date also returns false and sends the replay down the slow path.
bool dates_ascending(const std::vector<core::Date>& d) {
  for (size_t i = 1; i < d.size(); ++i)
    if (!(d[i - 1] < d[i])) return false;
  return true;
}

// The replay's counterpart of read_day: it fills the same fields from stages computed
// incrementally, so a field or rule changed in one has to change in the other. Fundamentals and
// flow stay unset in the verdict inputs.
DayReading day_of(const core::PriceTable& cut, const core::PriceTable& weekly, const core::PriceTable& monthly,
                  core::PositionResult position, core::SignalResult signal) {
  DayReading d;
  d.row = cut.size() - 1;
  d.date = cut.dates.back();
  d.position = position.kind;
  d.signal = signal.kind;
  d.stage3 = position.code;
  d.stage4 = signal.code;
  core::VerdictInputs vin;
  vin.daily = &cut;
  const core::Verdict v = core::final_verdict(signal.code, signal.signals, vin);
  d.action = v.action;
  d.score = v.score;
  const dodam::ScorecardLevels lv = dodam::scorecard_levels(position.levels);
  d.support = lv.support;
  d.resistance = lv.resistance;
  d.price_action = dodam::price_action_score(cut, weekly, monthly, position.code, lv.support, lv.resistance).score100;
  return d;
}

}  // namespace

DayReading read_day(const core::PriceTable& cut) {
  const core::PriceTable weekly = core::fetch_weekly(cut);
  const core::PriceTable monthly = core::fetch_monthly(cut);
  ReadInputs in;
  in.daily = &cut;
  in.weekly = &weekly;
  in.monthly = &monthly;
  // The second option asks for the price-action score on every signal, which is what lets
  // r.price_action be dereferenced below.
  Reading r = read_stock(in, {BlendBasis::PriceAction, true});
  DayReading d;
  d.row = cut.size() - 1;
  d.date = cut.dates.back();
  d.position = r.stages.position.kind;
  d.signal = r.stages.signal.kind;
  d.stage3 = r.stages.position.code;
  d.stage4 = r.stages.signal.code;
  // Takes the verdict itself rather than r.action(), which would return the blended action on a
  // buy signal.
  d.action = r.verdict.action;
  d.score = r.verdict.score;
  d.price_action = r.price_action->score100;
  d.support = r.levels.support;
  d.resistance = r.levels.resistance;
  return d;
}

std::vector<DayReading> replay_days(const core::PriceTable& daily, const core::StopFlag* stop) {
  std::vector<DayReading> days;
  const size_t n = daily.size();
  // Has to come before the reserve, whose unsigned subtraction would wrap on a shorter table. With
  // 100 bars, 41 days are read, rows 59 to 99.
  if (n < HISTORY_MIN_BARS) return days;
  days.reserve(n - HISTORY_MIN_BARS + 1);
  const auto stopped = [stop] { return stop && stop->is_set(); };

  // Bins need dates in order; anything else is read day by day the plain way.
  if (!dates_ascending(daily.dates)) {
    // Copies the cut afresh for each day, so the work grows with the square of the table's length.
    for (size_t t = HISTORY_MIN_BARS - 1; t < n && !stopped(); ++t) {
      core::PriceTable cut;
      for (size_t i = 0; i <= t; ++i)
        cut.push_back(daily.dates[i], daily.Open[i], daily.High[i], daily.Low[i], daily.Close[i], daily.Volume[i]);
      days.push_back(read_day(cut));
    }
    return days;
  }

  // A swing point depends only on the bars of its window, so one search serves every day; the
  // RSI is a running mean, so its value at a bar is the same on every later cut.
  const core::detail::SwingIndices swings = core::detail::swing_indices(daily, 0, n, kWindow);
  const core::Series rsi = core::rsi(daily.Close, 14);
  // A tracker cannot go back, so the levels as they stood today, one bar ago and three bars ago
  // each need their own.
  LevelTracker today(daily, swings), yesterday(daily, swings), three_back(daily, swings);
  BinBuilder weekly(core::bin_key_week), monthly(core::bin_key_month);
  core::PriceTable cut;
  for (auto* col : {&cut.Open, &cut.High, &cut.Low, &cut.Close, &cut.Volume}) col->reserve(n);
  cut.dates.reserve(n);
  double highest = -std::numeric_limits<double>::infinity();
  size_t visible_highs = 0;

  for (size_t t = 0; t < n; ++t) {
    if (stopped()) break;
    const size_t rows = t + 1;
    cut.push_back(daily.dates[t], daily.Open[t], daily.High[t], daily.Low[t], daily.Close[t], daily.Volume[t]);
    weekly.add(daily, t);
    monthly.add(daily, t);
    highest = daily.High[t] > highest ? daily.High[t] : highest;
    today.advance(rows);
    yesterday.advance(rows - 1);
    // The guard keeps the unsigned subtraction from wrapping on the first bars.
    if (rows > 3) three_back.advance(rows - 3);
    while (visible_highs < swings.highs.size() && swings.highs[visible_highs] + kWindow < rows) ++visible_highs;
    // The early bars produce no reading but still had to pass through the trackers and bins above,
    // which build on every bar.
    if (rows < HISTORY_MIN_BARS) continue;

    const double price = daily.Close[t];
    const core::Levels d = today.query(price);
    const core::Levels w = core::nearest_support_resistance(weekly.table(), price);
    // NaN highs never win the comparison above, so highest is still minus infinity if no high is
    // known yet; that becomes NaN here.
    const double top = std::isinf(highest) ? core::NaN : highest;
    core::PositionResult position = core::detail::position_from_levels(price, top, d, w);

    // The flags are passed on by position, so their order matters. The swing highs are cut to
    // those visible today, which keeps later bars out of the divergence check. Breakout and failed
    // defence use levels from one and three bars ago, each queried with the close of its own day.
    const std::array<bool, 4> on = {
        core::detail::bearish_divergence_at(cut, std::span(swings.highs.data(), visible_highs), &rsi),
        core::detail::shooting_breakout_at(cut, yesterday.query(daily.Close[t - 1])),
        core::detail::support_bounce_at(cut, d),
        core::detail::low_defense_fail_at(cut, three_back.query(daily.Close[t - 3])),
    };
    days.push_back(
        day_of(cut, weekly.table(), monthly.table(), std::move(position), core::detail::signal_from_flags(on)));
  }
  return days;
}

std::vector<Call> find_calls(const core::PriceTable& daily, const std::vector<DayReading>& days) {
  std::vector<Call> calls;
  const size_t n = daily.size();
  // The first replayed day is no call: its reading may have held since before the replay began.
  for (size_t k = 1; k < days.size(); ++k) {
    // Either change is enough: the same action under a new leading signal also starts a call.
    if (days[k].action == days[k - 1].action && days[k].signal == days[k - 1].signal) continue;
    const DayReading& d = days[k];
    const size_t t = d.row;
    const double c0 = daily.Close[t];
    Call c;
    c.day = k;
    // Absent when the table ends too early or when the division gives no finite number, as with a
    // zero close. A close of 100 followed by 105 gives 0.05.
    auto ret = [&](size_t ahead) -> std::optional<double> {
      if (t + ahead >= n) return std::nullopt;
      const double r = daily.Close[t + ahead] / c0 - 1.0;
      return std::isfinite(r) ? std::optional<double>(r) : std::nullopt;
    };
    c.return_5 = ret(5);
    c.return_20 = ret(20);
    c.return_60 = ret(60);
    if (t + 20 < n && c0 > 0) {
      double low = std::numeric_limits<double>::infinity();
      for (size_t j = t + 1; j <= t + 20; ++j)
        if (daily.Low[j] < low) low = daily.Low[j];
      // Capped at zero: with a close of 100, a lowest low of 93 gives -0.07, while 102 gives 0
      // because the price never fell below the close.
      if (std::isfinite(low)) c.max_drop_20 = std::min(0.0, low / c0 - 1.0);
    }
    // Starts on the bar after the call and tests the levels read on the call's day. Unlike the
    // returns, it does not wait for the full horizon, so None on a recent call can still change as
    // bars arrive.
    for (size_t j = t + 1; j < n && j <= t + kTouchHorizon; ++j) {
      const bool up = d.resistance && daily.High[j] >= *d.resistance;
      const bool down = d.support && daily.Low[j] <= *d.support;
      if (up || down) {
        // Both means one daily bar spanned the two levels; its high and low do not tell which came
        // first.
        c.first_touch = up && down ? Touch::Both : up ? Touch::Resistance : Touch::Support;
        break;
      }
    }
    calls.push_back(c);
  }
  return calls;
}

// Takes a copy because it sorts. The values must hold no NaN, which would break the ordering
// std::sort relies on; find_calls stores finite returns only. For 1, 2, 3, 4 the first quartile
// sits at position 0.75 and gives 1.75, the median is 2.5 and the third quartile 3.25.
Quartiles quartiles(std::vector<double> values) {
  Quartiles q;
  q.count = values.size();
  if (values.empty()) return q;
  std::sort(values.begin(), values.end());
  auto at = [&](double p) {
    const double pos = p * static_cast<double>(values.size() - 1);
    const size_t lo = static_cast<size_t>(std::floor(pos));
    // Clamped so that a single value interpolates with itself instead of reading past the end.
    const size_t hi = std::min(lo + 1, values.size() - 1);
    return values[lo] + (values[hi] - values[lo]) * (pos - static_cast<double>(lo));
  };
  q.q1 = at(0.25);
  q.median = at(0.5);
  q.q3 = at(0.75);
  return q;
}

namespace {

SummaryRow summary_of(std::string key, const std::vector<const Call*>& group) {
  SummaryRow row;
  row.key = std::move(key);
  row.calls = group.size();
  std::vector<double> r5, r20, r60, drops;
  size_t up = 0;
  for (const Call* c : group) {
    if (c->return_5) r5.push_back(*c->return_5);
    if (c->return_20) {
      r20.push_back(*c->return_20);
      up += *c->return_20 > 0;
    }
    if (c->return_60) {
      r60.push_back(*c->return_60);
    } else {
      ++row.pending_60;
    }
    if (c->max_drop_20) drops.push_back(*c->max_drop_20);
  }
  row.with_20 = r20.size();
  // The share is taken over calls that have a 20-day result, not over the whole group: 6 up out of
  // 8 results in a group of 10 is 0.75. A return of exactly zero does not count as up.
  if (!r20.empty()) row.up_20_share = static_cast<double>(up) / static_cast<double>(r20.size());
  row.return_5 = quartiles(std::move(r5));
  row.return_20 = quartiles(std::move(r20));
  row.return_60 = quartiles(std::move(r60));
  row.median_drop_20 = quartiles(std::move(drops)).median;
  return row;
}

}  // namespace

// Groups the same calls twice, by action and by signal, so the two tables must not be added
// together. Each call's day must index into the days passed here.
void summarize(const std::vector<DayReading>& days, const std::vector<Call>& calls, SignalHistory& into) {
  into.by_action.clear();
  into.by_signal.clear();
  for (std::string_view action : core::VERDICT_ACTIONS) {
    std::vector<const Call*> group;
    for (const Call& c : calls)
      if (days[c.day].action == action) group.push_back(&c);
    if (!group.empty()) into.by_action.push_back(summary_of(std::string(action), group));
  }
  for (const core::SignalCodeRow& row : core::SIGNAL_CODES) {
    std::vector<const Call*> group;
    for (const Call& c : calls)
      if (days[c.day].signal == row.code) group.push_back(&c);
    if (!group.empty()) into.by_signal.push_back(summary_of(std::string(row.text), group));
  }
}

SignalHistory signal_history(const core::PriceTable& daily, const core::StopFlag* stop) {
  SignalHistory h;
  h.days = replay_days(daily, stop);
  h.calls = find_calls(daily, h.days);
  // h is both source and target, which works because summarize writes only the two row tables and
  // leaves days and calls alone.
  summarize(h.days, h.calls, h);
  return h;
}

}  // namespace analysis
