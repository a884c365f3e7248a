#pragma once
// How the rule set's calls on one stock fared: every past day read again from the bars known on
// that day only (weekly and monthly bars as they stood, the last one partial), the days where
// the verdict or the leading signal changed, what the price did after each, and a summary per
// verdict and per signal.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/codes.h"
#include "model/price_table.h"
#include "model/stop_flag.h"

namespace analysis {

// The sentence under every showing of past results.
inline constexpr const char* HISTORY_DISCLAIMER = "과거 결과는 미래 수익을 보장하지 않습니다.";

// Bars a replayed day needs behind it: the verdict's evidence reads the 60-day average.
inline constexpr size_t HISTORY_MIN_BARS = 60;

// The reading of one day from bars [0, row], as the one-stock analysis of that cut table (bars
// only: fundamentals and investor flow are today's snapshots and were not known then).
struct DayReading {
  size_t row = 0;  // index in the daily table
  core::Date date;
  core::PositionCode position = core::PositionCode::Neutral;
  core::SignalCode signal = core::SignalCode::Watch;
  std::string stage3;                         // position code text
  std::string stage4;                         // leading signal code text
  std::string action;                         // final_verdict's action
  double score = 0;                           // final_verdict's score
  double price_action = 0;                    // the price-action 점수100
  std::optional<double> support, resistance;  // the scorecard's levels of the day
  bool operator==(const DayReading&) const = default;
};

// Which of the day's levels a later bar reached first within the 60 days after a call.
enum class Touch { None, Resistance, Support, Both };

// A day whose verdict or leading signal differs from the day before, and what followed it.
struct Call {
  size_t day = 0;  // index into SignalHistory::days
  // Close-to-close returns as fractions (0.05 = +5%), absent until that many bars have followed.
  std::optional<double> return_5, return_20, return_60;
  // Lowest Low of the 20 bars after the call against its close (<= 0), absent before 20 bars.
  std::optional<double> max_drop_20;
  Touch first_touch = Touch::None;
};

// Lower quartile, median and upper quartile (linear between ranks) of `count` values.
struct Quartiles {
  size_t count = 0;
  std::optional<double> q1, median, q3;
};

struct SummaryRow {
  std::string key;  // the verdict action or the signal code
  size_t calls = 0;
  size_t with_20 = 0;                 // calls with a 20-day result
  std::optional<double> up_20_share;  // share of those that were up after 20 days
  Quartiles return_5, return_20, return_60;
  std::optional<double> median_drop_20;
  size_t pending_60 = 0;  // calls too recent for a 60-day result
};

struct SignalHistory {
  std::vector<DayReading> days;
  std::vector<Call> calls;
  std::vector<SummaryRow> by_action, by_signal;
};

// The reading of every day from HISTORY_MIN_BARS bars on. Stops early (returning what it has)
// when `stop` is set.
std::vector<DayReading> replay_days(const core::PriceTable& daily, const core::StopFlag* stop = nullptr);

// The same reading of one cut table by the one-stock analysis itself (at least two bars).
DayReading read_day(const core::PriceTable& cut);

// Calls of the replayed days and their outcomes on `daily`.
std::vector<Call> find_calls(const core::PriceTable& daily, const std::vector<DayReading>& days);
Quartiles quartiles(std::vector<double> values);
// Rows per verdict (in the order of the six actions) and per signal (in code order), for the
// keys that occur.
void summarize(const std::vector<DayReading>& days, const std::vector<Call>& calls, SignalHistory& into);

// replay_days, find_calls and summarize.
SignalHistory signal_history(const core::PriceTable& daily, const core::StopFlag* stop = nullptr);

}  // namespace analysis
