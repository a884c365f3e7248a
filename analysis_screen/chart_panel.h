#pragma once
// The chart area of the analysis tab: the candlestick chart of the chosen kind with its volume,
// RSI and investor-flow panels, zoom and drag, the trend-line tool, and the grey message shown
// instead of a chart. The tab owns the buttons and radio buttons and calls in here; everything
// the chart draws from comes from the last analysis result.
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "analysis_screen/analysis_result.h"
#include "engine/investor_flow_table.h"

class QLabel;

namespace app {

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
  void show_result(std::shared_ptr<const AnalysisResult> result);
  // The stock now selected in the tab; a flow history fetched for another code is dropped.
  void set_selected_code(const std::string& code);

  // The radio buttons: draws the chosen kind in its default view.
  void set_period(Period period);
  Period period() const { return period_; }
  // "차트 초기화": draws the current kind in its default view again.
  void reset_view();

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

 Q_SIGNALS:
  void draw_mode_changed(bool on);

 private:
  std::shared_ptr<const AnalysisResult> result_;
  std::shared_ptr<const core::InvestorFlowTable> foreign_daily_;
  std::string selected_code_;
  Period period_ = Period::Daily;
  bool draw_mode_ = false;
  QLabel* placeholder_ = nullptr;
};

}  // namespace app
