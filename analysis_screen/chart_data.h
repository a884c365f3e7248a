#pragma once
// What the analysis chart draws, computed from the price tables and the flow table without any
// widget: the shown tail of bars, the panels with their ratios and titles, and every line
// aligned to the shown bars (NaN where a line has no value, which leaves a gap).
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/investor_flow_table.h"
#include "model/price_table.h"
#include "ui_common/app_config.h"

namespace app {

// The one style of every candlestick chart: rising candles (close above open) in `up`, the
// others in `down`; bodies, wicks, edges and volume bars take their candle's colour. Text uses
// the chart font and the plain hyphen-minus.
struct CandleStyle {
  const char* up;
  const char* down;
  const char* font_family;
  bool unicode_minus;
};
inline constexpr CandleStyle KOR_CANDLE_STYLE{"#ff0000", "#0000ff", ui::CHART_FONT_FAMILY, ui::CHART_UNICODE_MINUS};

// Chart kinds in the order of the radio buttons (일봉, 주봉, 월봉).
enum class ChartKind { Daily = 0, Weekly = 1, Monthly = 2 };

// Bars shown when a chart is drawn, per kind.
inline constexpr std::array<size_t, 3> TAIL_N = {120, 104, 60};
// Rows in the moving average of the flow lines, per kind.
inline constexpr std::array<size_t, 3> FLOW_AVG_WINDOW = {5, 4, 3};

struct VolumeAverage {
  size_t n;
  const char* color;
};
inline constexpr std::array<VolumeAverage, 4> VOLUME_AVERAGES{{
    {5, "#e08e0b"},
    {20, "#3060c0"},
    {60, "#2f9e5c"},
    {120, "#c0392b"},
}};

// Moving averages of the close on the price panel, each switchable on its own.
inline constexpr std::array<VolumeAverage, 4> PRICE_AVERAGES{{
    {5, "#d6336c"},
    {20, "#f08c00"},
    {60, "#2f9e44"},
    {120, "#7048e8"},
}};

inline constexpr const char* RSI_COLOR = "#7a4fbf";
inline constexpr const char* RSI_BAND_COLOR = "#999999";
inline constexpr const char* FLOW_LEFT_COLOR = "#1f9e6d";
inline constexpr const char* FLOW_RIGHT_COLOR = "#c0392b";

// Panel indices that never move.
inline constexpr int PRICE_PANEL = 0;
inline constexpr int VOLUME_PANEL = 1;
inline constexpr int RSI_PANEL = 2;

// "일", "주" or "월": the first character of the kind's label.
const char* unit_letter(ChartKind kind);

struct ChartLine {
  int panel = 0;
  bool right_axis = false;
  std::vector<double> values;  // one per shown bar
  std::string color;
  double width_pt = 1.0;  // in points
  bool dashed = false;
  std::string label;    // legend entry; empty: none
  std::string readout;  // name in the crosshair's readout; empty: not listed there
};

struct ChartPanelSpec {
  int ratio = 2;
  std::string y_title;
  std::optional<std::pair<double, double>> fixed_y;  // a range that refits leave alone
};

struct ChartData {
  core::PriceTable shown;           // the last TAIL_N bars of the chosen kind
  double close_before = core::NaN;  // close of the bar before the first shown one, if any
  std::vector<ChartPanelSpec> panels;
  std::vector<ChartLine> lines;  // in drawing order
  // Price moving averages in the order of PRICE_AVERAGES, each with its values on the shown bars
  // (a window longer than the history gives an all-NaN line, kept so indices stay fixed).
  std::vector<ChartLine> price_averages;
  int quantity_panel = -1;  // flow quantities, or -1
  int amount_panel = -1;    // flow amounts, or -1
};

// The chart of `full` (the whole history of the chosen kind) with the flow table `flow`
// (daily rows; may be null). Averages and the RSI run over the whole history and are then cut
// to the shown bars. An empty `full` gives an empty `shown` and no panels; a table whose columns
// are not all as long as its dates throws std::invalid_argument.
ChartData make_chart_data(const core::PriceTable& full, ChartKind kind, const core::InvestorFlowTable* flow);

// Mean of the values present among the last `w` rows at every row (at least one value needed),
// so that the first row keeps its own value.
std::vector<double> trailing_mean(const std::vector<double>& x, size_t w);

// values (dated `from`, ascending) picked out for the dates `to` (ascending); NaN where `from`
// has no such date.
std::vector<double> align_by_date(const std::vector<core::Date>& from, const std::vector<double>& values,
                                  const std::vector<core::Date>& to);

}  // namespace app
