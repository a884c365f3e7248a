#pragma once
// Version, colour palette and small display helpers shared by every screen (no Qt here).
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "model/codes.h"

namespace ui {

#ifdef RAON_APP_VERSION
inline constexpr const char* APP_VERSION = RAON_APP_VERSION;  // the project version in CMakeLists.txt
#else
inline constexpr const char* APP_VERSION = "2.0.4";
#endif

inline constexpr const char* BG = "#f5f7f5";              // window, frames, labels
inline constexpr const char* CARD = "#ffffff";            // result text panes
inline constexpr const char* ACCENT = "#2f7d3c";          // banner, 매수검토, green hints
inline constexpr const char* DANGER = "#c0392b";          // errors, 비중축소검토, 고평가권
inline constexpr const char* MUTED = "#888888";           // secondary texts, idle status, 판정불가
inline constexpr const char* HOLD_COLOR = "#b8860b";      // 보유유지, 진입보류, 적정 수준, 보통
inline constexpr const char* LOADING_COLOR = "#2f6fc0";   // status while background work runs
inline constexpr const char* PRICE_UP_COLOR = "#c0392b";  // a rise, a gain; the holdings-issue button
inline constexpr const char* PRICE_DOWN_COLOR = "#1f5fbf";  // a fall, a loss

// Charts write their text in this font (the Latin name of the widget font) and draw the minus
// sign as a plain hyphen-minus; the chart code reads these when it sets up a plot.
inline constexpr const char* CHART_FONT_FAMILY = "Malgun Gothic";
inline constexpr bool CHART_UNICODE_MINUS = false;

// Verdict action -> colour, in this order.
inline constexpr std::array<std::pair<core::VerdictAction, const char*>, 6> VERDICT_COLORS{{
    {core::VerdictAction::Buy, ACCENT},
    {core::VerdictAction::BuyCaution, "#e67e22"},
    {core::VerdictAction::Reduce, DANGER},
    {core::VerdictAction::Hold, HOLD_COLOR},
    {core::VerdictAction::Wait, HOLD_COLOR},
    {core::VerdictAction::Undecided, MUTED},
}};

// The colour of a verdict action.
const char* verdict_color(core::VerdictAction action);

// The colour of a change: red for up, blue for down, nullptr for none (zero or not a number).
const char* change_color(double change);

// A duration as "{m}분 {s}초", or "{s}초" under a minute; seconds are truncated and there is no
// hour unit (3725 -> "62분 5초"). A negative or non-finite duration reads as 0초.
std::string _fmt_duration(double seconds);

}  // namespace ui
