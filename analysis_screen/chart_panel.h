#pragma once
// The chart area of the analysis tab: the candlestick chart of the chosen kind with its volume,
// RSI and investor-flow panels, zoom and drag, the trend-line tool, and the grey message shown
// instead of a chart. The tab owns the buttons and radio buttons and calls in here; everything
// the chart draws from comes from the last analysis result.
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_result.h"
#include "analysis_screen/call_markers.h"
#include "model/investor_flow_table.h"

class QLabel;
class QMouseEvent;
class QWheelEvent;
class QVBoxLayout;

namespace app {

class ChartFigure;
class TrendLineTool;

class ChartPanel : public QWidget {
  Q_OBJECT
 public:
  enum class Period { Daily = 0, Weekly = 1, Monthly = 2 };
  // Labels of the chart kinds, in the order of Period and of the radio buttons.
  static constexpr std::array<const char*, 3> PERIODS = {"일봉", "주봉", "월봉"};

  explicit ChartPanel(QWidget* parent = nullptr);
  ~ChartPanel() override;

  // A new finished analysis: takes over its tables and its (short) flow table, forgets any
  // longer flow history, and draws the chart in its default view.
  void show_result(std::shared_ptr<const analysis::AnalysisResult> result);
  // The stock now selected in the tab; a flow history fetched for another code is dropped.
  void set_selected_code(const std::string& code);

  // The radio buttons: draws the chosen kind in its default view.
  void set_period(Period period);
  Period period() const { return period_; }
  // "차트 초기화": draws the current kind in its default view again.
  void reset_view();

  // Keyboard: zoom around the middle of the view (factor < 1 zooms in), move the view by a
  // share of its width (positive: later bars).
  void zoom_view(double factor);
  void pan_view(double share);

  // Price moving averages (PRICE_AVERAGES order), kept across redraws.
  void set_average_shown(size_t i, bool on);
  bool average_shown(size_t i) const { return averages_shown_.at(i); }

  // Writes the chart as a PNG at the figure's pixel size (atomically); "" or the Korean reason.
  QString save_image(const QString& path);
  // "차트 이미지 저장…": asks for a file, then saves.
  void _on_save_image();

  // "추세선 그리기: OFF/ON" and "선 지우기".
  void toggle_draw_mode();
  bool draw_mode() const { return draw_mode_; }
  void clear_trend_lines();

  // The flow table the chart uses now: the result's, or the longer history fetched for a weekly
  // or monthly chart; null when there is none.
  std::shared_ptr<const core::InvestorFlowTable> foreign_daily() const { return foreign_daily_; }

  // Releases the current chart and shows a grey message in its place / empties the area.
  void show_placeholder(const QString& message);
  void clear_chart_frame();
  // The grey message shown now ("" when none).
  QString placeholder_text() const;

  // Draws the chart in its default view, then starts the flow-history upgrade when a weekly or
  // monthly chart has only the short flow table (what the kind buttons, "차트 초기화" and a new
  // result call). _do_redraw_chart only draws.
  void _redraw_chart();
  void _do_redraw_chart();
  // Fetches the long flow history (5.5 years) of the selected code on a worker thread, once per
  // result; a table that comes back for a code no longer selected is dropped.
  void _upgrade_foreign_daily();
  bool foreign_daily_full() const { return foreign_daily_full_; }
  bool foreign_daily_upgrading() const { return foreign_daily_upgrading_; }

  // How the long flow history is fetched (tests and measurements put their own source here);
  // by default get_foreign_trading with its default length. Runs on a worker thread.
  using FlowFetcher = std::function<std::optional<core::InvestorFlowTable>(const std::string& code)>;
  void set_flow_fetcher(FlowFetcher fetch);

  // The drawn figure (null while the area is empty or shows a message), its panel count and
  // size in inches (4.6 + 1.0 per panel after the first high).
  ChartFigure* figure() const { return figure_; }
  int panel_count() const;
  QSizeF figure_size_inches() const;
  TrendLineTool& trend_lines() { return *trend_; }
  bool panning() const { return _panning; }

  // The signal history's calls, drawn on the daily candles while switched on; redraws.
  void set_call_markers(std::vector<CallMarker> calls);
  void set_call_markers_visible(bool on);
  bool call_markers_visible() const { return markers_on_; }
  // Markers on the figure shown now.
  int drawn_call_markers() const { return drawn_markers_; }
  // Draws the daily chart with the bars around `date` (the default view when it is recent).
  void show_bar(core::Date date);

 Q_SIGNALS:
  void draw_mode_changed(bool on);
  // After every successful drawing of a figure.
  void chart_drawn();
  // A flow-history fetch came back: `adopted` when its table became the chart's flow table.
  void flow_history_finished(bool adopted);

 private:
  void _on_scroll(QWheelEvent* event);
  void _on_press(QMouseEvent* event);
  void _on_motion(QMouseEvent* event);
  void _on_release(QMouseEvent* event);
  void _on_context_menu(const QPoint& pos);
  void zoom_at(double x, double factor);
  void _upgrade_foreign_daily_done(const std::string& code, std::uint64_t generation,
                                   std::shared_ptr<const core::InvestorFlowTable> table);
  void release_figure();

  QVBoxLayout* layout_ = nullptr;
  ChartFigure* figure_ = nullptr;
  std::unique_ptr<TrendLineTool> trend_;
  FlowFetcher fetch_flow_;
  bool foreign_daily_full_ = false;
  bool foreign_daily_upgrading_ = false;
  std::uint64_t generation_ = 0;  // one per result: a fetch started for an older one is stale
  // Pan state: the pointer's pixel, the visible range and the pixel-to-data mapping (plotting
  // area's left pixel and width) at the press.
  bool _panning = false;
  double _pan_start_pixel = 0;
  double _pan_start_xlim[2] = {0, 0};
  double _pan_inv_transform[2] = {0, 1};

  std::shared_ptr<const analysis::AnalysisResult> result_;
  std::shared_ptr<const core::InvestorFlowTable> foreign_daily_;
  std::string selected_code_;
  Period period_ = Period::Daily;
  bool draw_mode_ = false;
  std::array<bool, 4> averages_shown_{true, true, true, true};
  QLabel* placeholder_ = nullptr;
  std::vector<CallMarker> markers_;
  bool markers_on_ = true;
  int drawn_markers_ = 0;
  size_t view_end_ = 0;  // daily bars drawn up to this row (exclusive) after show_bar; 0: all
};

}  // namespace app
