#pragma once
// One analysis run of the analysis tab, off the UI thread: bars, position and signal,
// fundamentals, RSI, investor flow, news and description, verdict, scorecard and blend, into one
// AnalysisResult. The run tests its stop flag between the steps that wait on the network.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/analysis_result.h"
#include "model/stop_flag.h"

namespace analysis {

// How a run ended: a result, cancelled at a checkpoint (or failing after its flag was set), or
// a failure with the message the user sees.
struct AnalysisOutcome {
  enum class Kind { Result, Cancelled, Failure };
  Kind kind = Kind::Failure;
  std::shared_ptr<const AnalysisResult> result;  // Result only
  std::string message;                           // Failure only
};

// Daily history the tab analyses, in years.
inline constexpr double ANALYSIS_DAILY_YEARS = 12;
// Investor flow loaded with the analysis, in years (the chart may fetch more later).
inline constexpr double ANALYSIS_FLOW_YEARS = 0.6;

// Step names of a run, in order, as passed to AnalysisHooks::before_step.
inline constexpr std::string_view STEP_DAILY = "daily";
inline constexpr std::string_view STEP_STAGES = "stages";
inline constexpr std::string_view STEP_FUNDAMENTALS = "fundamentals";
inline constexpr std::string_view STEP_FLOW = "flow";
inline constexpr std::string_view STEP_NEWS = "news";
inline constexpr std::string_view STEP_VERDICT = "verdict";
inline constexpr std::string_view STEP_SCORECARD = "scorecard";

// Observation points for tests and measurements; empty by default.
struct AnalysisHooks {
  std::function<void(std::string_view step)> before_step;
};

// Runs the whole analysis of `code` (name: display only, kept in the result) on the calling
// thread. Never throws.
AnalysisOutcome analyze_stock(const std::string& code, const std::string& name, const core::StopFlag& stop,
                              const AnalysisHooks& hooks = {});

}  // namespace analysis
