#pragma once
// The record of one finished analysis run: what the report pane, the chart and the company
// information window read. Built on the worker thread, then shared read-only with the UI thread
// (std::shared_ptr<const AnalysisResult>), so no screen copies the 12 years of bars.
#include <optional>
#include <string>
#include <vector>

// The signal result has a member named `signals`, which Qt defines as a macro: keep the macro
// out of the engine's headers even when a Qt header came first.
#pragma push_macro("signals")
#undef signals
#include "company/news.h"
#include "engine/indicators.h"
#include "engine/stages.h"
#include "model/codes.h"
#include "model/fundamentals.h"
#include "model/investor_flow_table.h"
#include "model/price_table.h"
#include "model/stock_code.h"
#include "scorecard/scorecard.h"
#pragma pop_macro("signals")

namespace analysis {

struct AnalysisResult {
  core::StockCode code{""};  // the stock code analysed
  std::string name;  // the name it was picked with (may be empty)

  // 12 years of daily bars and the weekly and monthly bars made from them.
  core::PriceTable daily, weekly, monthly;
  double price = core::NaN;  // last daily close
  std::string date;          // date of the last daily bar, YYYY-MM-DD
  // Set when the sources failed and the bars are the stored ones: the line the tab shows.
  std::string offline;

  // Price position (classify_stage3).
  std::string s3_code, s3_desc;
  core::InfoMap s3_info;
  // Leading technical signal and the four flags (classify_stage4).
  std::string s4_code, s4_desc;
  core::SignalSet s4_signals;

  // The verdict; for S-돌파 and S-반등 the action and score are the blend's, the reason stays
  // final_verdict's.
  core::VerdictAction verdict_action = core::VerdictAction::Undecided;
  std::string verdict_reason;
  double verdict_score = 0;

  // The blend of a buy signal, kept beside the verdict it replaced.
  struct Blend {
    core::VerdictAction base_action = core::VerdictAction::Undecided;  // final_verdict's action
    double base_score = 0;                                             // final_verdict's score
    double risk_reward_ratio = 0;
    core::VerdictAction action = core::VerdictAction::Undecided;  // = verdict_action
    double score = 0;                                             // = verdict_score
  };
  std::optional<Blend> blend;

  // The 100-point scorecard (full_score) and the levels it was computed with.
  std::optional<dodam::FullScore> dodam_result;
  std::optional<double> support, resistance;
  std::vector<std::string> themes;  // the stock's themes in the theme file (empty when not filed)

  std::optional<core::Fundamentals> fundamentals;
  // Daily RSI(14) over the whole daily table (one value per bar, NaN where it has none) and its
  // last value (nothing when that is not a number).
  core::Series rsi_series;
  std::optional<double> rsi;

  // 0.6 years of daily investor flow; nothing for a US stock, without brokerage keys or on failure.
  std::optional<core::InvestorFlowTable> foreign_daily;
  std::vector<core::NewsItem> news;
  // WiseReport description of a Korean stock, loaded only when neither the fundamentals' tagline
  // nor the 회사분석.csv reason is there.
  std::optional<std::string> kr_overview_live;
};

}  // namespace analysis
