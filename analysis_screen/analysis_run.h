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
// thread. Null when the run was stopped at a checkpoint (or failed after its flag was set).
// Throws std::runtime_error with the text the user sees: "'<code>' 데이터를 가져오지 못했습니다.
// 종목코드를 확인해주세요." without bars, "분석 중 오류: " and the reason for any other failure.
std::shared_ptr<const AnalysisResult> analyze_stock(const core::StockCode& code, const std::string& name,
                                                    const core::StopFlag& stop, const AnalysisHooks& hooks = {});

}  // namespace analysis
