#pragma once
// The final verdict of the rule set (action, reason, score) and the price statistics of a
// daily table.
#include <array>
#include <string>
#include <string_view>

#include "engine/stages.h"
#include "model/fundamentals.h"
#include "model/investor_flow_table.h"
#include "model/price_table.h"

namespace core {

// The six action labels; other modules compare actions with these texts.
inline constexpr std::string_view VERDICT_BUY = "매수검토";
inline constexpr std::string_view VERDICT_BUY_CAUTION = "매수검토(주의)";
inline constexpr std::string_view VERDICT_HOLD = "보유유지";
inline constexpr std::string_view VERDICT_WAIT = "진입보류";
inline constexpr std::string_view VERDICT_REDUCE = "비중축소검토";
inline constexpr std::string_view VERDICT_UNDECIDED = "판정불가";
inline constexpr std::array<std::string_view, 6> VERDICT_ACTIONS = {
    VERDICT_BUY, VERDICT_BUY_CAUTION, VERDICT_HOLD, VERDICT_WAIT, VERDICT_REDUCE, VERDICT_UNDECIDED};

struct Verdict {
  std::string action;
  std::string reason;  // one or more lines
  double score = 0;    // 0..100, not rounded
};

// The evidence inputs (each may be absent: nullptr) and the rule parameters.
struct VerdictInputs {
  const PriceTable* daily = nullptr;
  const Fundamentals* fundamentals = nullptr;
  const InvestorFlowTable* foreign_daily = nullptr;
  // detail::swing_indices(*daily, 0, daily->size(), 5) when the caller has it already.
  const detail::SwingIndices* daily_swings = nullptr;
  double resist_near_pct = 0.02;
  double rally_extended_pct = 25.0;
  double per_high_threshold = 50.0;
};

// Decides from the S-code of classify_stage4; the signal set is accepted for the callers'
// convenience and does not change the result. Never throws on missing or short inputs.
Verdict final_verdict(std::string_view s4_code, const SignalSet& s4_signals = {}, const VerdictInputs& in = {});

// "현재가", "전일대비", "등락률", "52주최고", "52주최저", "거래량", "거래대금", "수익률_1M",
// "수익률_3M", "수익률_6M", "수익률_1Y", in this order; each a number or absent.
// Throws std::invalid_argument (Korean text) for an empty table.
InfoMap get_price_stats(const PriceTable& daily);

}  // namespace core
