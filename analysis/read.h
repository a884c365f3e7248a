#pragma once
// The reading of one stock from its loaded inputs: position, signal, verdict, the scorecard's
// levels, the scorecard and, on the two buy signals, the blend of the verdict with a score.
// Every analysis of one stock (the analysis tab, the holdings check, the screening check, the
// one-stock report, the benchmark) reads it here; they differ only in the inputs they load and
// in the score that goes into the blend.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The signal result has a member named `signals`, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include "engine/stages.h"
#include "engine/verdict.h"
#include "model/fundamentals.h"
#include "model/investor_flow_table.h"
#include "model/price_table.h"
#include "scorecard/scorecard.h"
#pragma pop_macro("signals")

namespace analysis {

// The score blended with the verdict's on S-돌파 and S-반등.
enum class BlendBasis {
  // The scorecard's 총점100, with fundamentals, themes and investor flow (the full scorecard is
  // always computed).
  FullScore,
  // The price-action 점수100 alone, computed only for the two buy signals (the screening run,
  // which sees bars only).
  PriceAction,
};

// What a reading needs. `daily` and `weekly` (fetch_weekly of daily) are required; `monthly`
// (fetch_monthly of daily) is made when the reading needs it and none is given. Each of the
// others may be absent (nullptr).
struct ReadInputs {
  const core::PriceTable* daily = nullptr;
  const core::PriceTable* weekly = nullptr;
  const core::PriceTable* monthly = nullptr;
  const core::Fundamentals* fundamentals = nullptr;
  const core::InvestorFlowTable* flow = nullptr;
  const std::vector<std::string>* themes = nullptr;
};

struct ReadOptions {
  BlendBasis basis = BlendBasis::FullScore;
  // Also the price-action score on every signal (the report lists it beside the scorecard).
  bool price_action = false;
};

// Position (classify_stage3) and signal (classify_stage4) of the bars.
struct Stages {
  core::PositionResult position;
  core::SignalResult signal;
  // The daily bars' swing points (window 5), searched once: the verdict's levels reuse them.
  core::detail::SwingIndices daily_swings;
  bool has_daily_swings = false;
};
// Throws std::invalid_argument (Korean text) for bars the classifiers cannot read.
Stages read_stages(const core::PriceTable& daily, const core::PriceTable& weekly);

struct Reading {
  Stages stages;
  core::Verdict verdict;  // final_verdict's
  dodam::ScorecardLevels levels;
  double risk_reward_ratio = 0;                         // from the levels
  std::optional<dodam::FullScore> full_score;           // BlendBasis::FullScore
  std::optional<dodam::PriceActionScore> price_action;  // as asked, or the blend's
  struct Blend {
    std::string action;
    double score = 0;
  };
  std::optional<Blend> blend;  // S-돌파 and S-반등 only

  // The verdict after the blend (the blend's when there is one).
  const std::string& action() const { return blend ? blend->action : verdict.action; }
  double score() const { return blend ? blend->score : verdict.score; }
};

// S-돌파 or S-반등: the signals whose verdict is blended.
bool is_blended_signal(std::string_view s4_code);

// The reading of stages already read from in.daily and in.weekly.
Reading read_stock(Stages stages, const ReadInputs& in, const ReadOptions& options = {});
// The whole reading; throws as read_stages does.
Reading read_stock(const ReadInputs& in, const ReadOptions& options = {});

}  // namespace analysis
