#pragma once
// The report text of the analysis tab's result pane (below the verdict line and its reason).
#include <string>

#include "analysis/analysis_result.h"

namespace analysis {

// The scorecard heading's note on whose principles the eight items combine.
inline constexpr const char* DODAM_SOURCES_NOTE =
    "(스탠 와인스타인·윌리엄 오닐·피터 린치 원칙 종합, A=85+/B=75+/C=65+/D=64이하)";

// Lines joined by single line breaks: header, price position, technical signals with RSI, the
// scorecard, investor flow (when there is a flow table with rows), company figures, and the
// closing reminder. `name` is the selected stock's name (may be empty).
std::string analysis_report_body(const AnalysisResult& r, const std::string& name);

// "과매수 구간" at 70 or more, "과매도 구간" at 30 or less, else "중립".
std::string rsi_state(double rsi);

}  // namespace analysis
