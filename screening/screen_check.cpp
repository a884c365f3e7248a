/*
 * Decides whether one stock passes the screening and, if so, builds its record. screen_check
 * derives weekly bars from the daily ones, has the shared analysis read both, and drops the stock
 * unless the action is a plain buy. momentum_score then adds a separate figure from volume and
 * nearness to the high; it plays no part in passing.
 */
#include "screening/screen_check.h"

#include <algorithm>
#include <cmath>

#include "analysis/read.h"
#include "engine/price_data.h"
#include "engine/verdict.h"

namespace screener {

double momentum_score(const core::PriceTable& daily, double price, double high_52w) {
  const size_t n = daily.size();
  double vol_ratio = 0;
  if (n >= 2) {
    double sum = 0;
    int count = 0;
    // Up to 20 bars before the last; the last bar is left out so that it is not compared with
    // itself.
    for (size_t i = n > 21 ? n - 21 : 0; i + 1 < n; ++i)
      if (!std::isnan(daily.Volume[i])) {
        sum += daily.Volume[i];
        ++count;
      }
    double mean = count ? sum / count : 0;
    if (mean > 0) vol_ratio = daily.Volume[n - 1] / mean;
  }
  // A missing volume or price must not turn the score into NaN: the ranking sorts by it.
  if (!std::isfinite(vol_ratio)) vol_ratio = 0;
  double price_ratio = high_52w > 0 ? price / high_52w : 0;
  if (!std::isfinite(price_ratio)) price_ratio = 0;
  // Volume at 3 times its mean and a price at 95% of the high give 2.0 + 0.9 + 0.95 = 3.85.
  return 2.0 + 0.3 * std::min(vol_ratio, 5.0) + price_ratio;
}

std::optional<Hit> screen_check(const std::string& code, const std::string& name, const core::PriceTable& daily) {
  const size_t n = daily.size();
  // Also guarantees that back() below has a bar to read.
  if (n < SCREEN_MIN_BARS) return std::nullopt;

  const double price = daily.Close.back();
  // Starting from NaN lets the first present high win. If none is present it stays NaN, and
  // momentum_score counts the price ratio as 0.
  double high = core::NaN;
  for (size_t i = n > SCREEN_HIGH_WINDOW ? n - SCREEN_HIGH_WINDOW : 0; i < n; ++i)
    if (!std::isnan(daily.High[i]) && (std::isnan(high) || daily.High[i] > high)) high = daily.High[i];

  const core::PriceTable weekly = core::fetch_weekly(daily);
  analysis::ReadInputs in;
  // The inputs hold pointers, so both tables must live until read_stock returns.
  in.daily = &daily;
  in.weekly = &weekly;
  // The screening sees bars only: the price-action score goes into the blend.
  const analysis::Reading reading = analysis::read_stock(in, {analysis::BlendBasis::PriceAction});
  if (reading.action() != core::VERDICT_BUY) return std::nullopt;
  // Any kind other than a breakout is labelled as a bounce below.
  const bool breakout = reading.stages.signal.kind == core::SignalCode::Breakout;

  Hit hit;
  hit.code = code;
  hit.name = name;
  hit.price = price;
  hit.high_52w = high;
  hit.signal = breakout ? "거래량 동반 저항돌파" : "지지 후 반등";
  hit.score = momentum_score(daily, price, high);
  hit.dodam_score = reading.price_action ? reading.price_action->score100 : 0;
  hit.blended_score = reading.score();
  return hit;
}

}  // namespace screener
