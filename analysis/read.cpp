/*
 * Turns the loaded bars of one stock into a single reading, in a fixed order: stages first, then
 * the verdict, the levels, the scores and at last the blend. The swing points found with the
 * stages are handed on to the verdict, and the levels feed both the risk-reward ratio and every
 * score. A reading that needs no score returns before monthly bars are made.
 */
#include "analysis/read.h"

#include <utility>

#include "engine/price_data.h"

namespace analysis {

Stages read_stages(const core::PriceTable& daily, const core::PriceTable& weekly) {
  Stages s;
  s.daily_swings = core::detail::swing_indices(daily, 0, daily.size(), 5);
  s.has_daily_swings = true;
  s.position = core::classify_stage3(daily, weekly, core::STAGE3_NEAR_PCT, &s.daily_swings);
  s.signal = core::classify_stage4(daily, &s.daily_swings);
  return s;
}

bool is_blended_signal(std::string_view s4_code) {
  return core::is_buy_signal(core::signal_code(s4_code));
}

Reading read_stock(Stages stages, const ReadInputs& in, const ReadOptions& options) {
  const core::PriceTable& daily = *in.daily;
  const core::PriceTable& weekly = *in.weekly;
  Reading r;
  r.stages = std::move(stages);
  // These references point into r.stages, so they have to be bound after the move above.
  const std::string& p_code = r.stages.position.code;
  const std::string& s_code = r.stages.signal.code;

  core::VerdictInputs vin;
  vin.daily = &daily;
  vin.fundamentals = in.fundamentals;
  vin.foreign_daily = in.flow;
  if (r.stages.has_daily_swings) vin.daily_swings = &r.stages.daily_swings;
  r.verdict = core::final_verdict(s_code, r.stages.signal.signals, vin);

  r.levels = dodam::scorecard_levels(r.stages.position.levels);
  const auto [support, resistance] = r.levels;
  r.risk_reward_ratio = dodam::risk_reward_ratio(daily, support, resistance);

  const bool blended = core::is_buy_signal(r.stages.signal.kind);
  const bool full = options.basis == BlendBasis::FullScore;
  // The price-action basis needs this score only to blend, so it is computed for a buy signal even
  // when not asked for. A blended signal therefore never takes the early return below.
  const bool price_action = options.price_action || (blended && !full);
  if (!full && !price_action) return r;

  // Monthly bars are made only when a score needs them (the screening reads most stocks without).
  core::PriceTable made_monthly;
  if (!in.monthly) made_monthly = core::fetch_monthly(daily);
  const core::PriceTable& monthly = in.monthly ? *in.monthly : made_monthly;

  if (price_action) r.price_action = dodam::price_action_score(daily, weekly, monthly, p_code, support, resistance);
  if (full) {
    static const std::vector<std::string> no_themes;
    r.full_score = dodam::full_score(daily, weekly, monthly, p_code, support, resistance, in.fundamentals,
                                     in.themes ? *in.themes : no_themes, in.flow);
  }
  if (blended) {
    // Whichever score is read here has been filled above: full_score when full, otherwise
    // price_action, because blended without full forces it.
    const double with = full ? r.full_score->total100 : r.price_action->score100;
    auto [action, score] = dodam::blended_action(r.verdict.score, with, dodam::DODAM_BLEND_WEIGHT, r.risk_reward_ratio);
    r.blend = Reading::Blend{std::move(action), score};
  }
  return r;
}

Reading read_stock(const ReadInputs& in, const ReadOptions& options) {
  return read_stock(read_stages(*in.daily, *in.weekly), in, options);
}

}  // namespace analysis
