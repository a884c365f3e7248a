#pragma once
// The screening check of one stock on its daily bars: the same position, signal, verdict and
// (for the two buy signals) price-action blend as the analysis, keeping only a plain 매수검토.
#include <optional>
#include <string>

#include "model/price_table.h"

namespace screener {

// Fewer daily bars give no hit (new listings, a wrong code).
inline constexpr size_t SCREEN_MIN_BARS = 60;
// Bars of the 52-week high.
inline constexpr size_t SCREEN_HIGH_WINDOW = 252;

// One passing stock. `theme` is left empty here; the run fills it from the universe entry.
struct Hit {
  std::string code;
  std::string name;
  double price = 0;          // last close
  double high_52w = 0;       // highest high of the last 252 bars (all bars when fewer)
  std::string signal;        // "거래량 동반 저항돌파" or "지지 후 반등"
  double score = 0;          // momentum score, shown as 모멘텀점수
  double dodam_score = 0;    // price-action 점수100, shown as 도담점수
  double blended_score = 0;  // blended verdict score, shown as 합산점수
  std::string theme;
};

// The hit record of `daily`, or nothing when the stock does not pass. Errors of the analysis
// functions reach the caller.
std::optional<Hit> screen_check(const std::string& code, const std::string& name, const core::PriceTable& daily);

// 2.0 + 0.3 × min(volume ratio, 5) + price ÷ 52-week high; a ratio that cannot be formed counts 0.
double momentum_score(const core::PriceTable& daily, double price, double high_52w);

}  // namespace screener
