#pragma once
// One drawn analysis chart: stacked axis rects in the panel ratios (price candles, volume bars
// with their averages, RSI, the flow panels with left and right axes), one shared horizontal
// axis of evenly spaced bars labelled with their dates, per-axis legends, and two layers above
// everything for the trend lines: finished lines and marker on "trend", the moving preview on
// the buffered "trend_preview", which repaints without the rest of the figure.
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "analysis_screen/chart_data.h"
#include "analysis_screen/chart_qcp.h"

namespace app {

// Text of the chart in the chart font (the widget font's substitutes apply where it is missing).
QFont chart_font(double point_size, bool bold = false);

// A tick label: plain with thousands separators, or with 만/억/조 units (`compact`), as many
// decimals as the tick step needs, and the style's minus sign.
QString format_tick(double value, double step, bool compact);

class ChartFigure : public QCustomPlot {
 public:
  // Legend of one axis (left or right value axis of a panel), in creation order: the order
  // the legend fixer counts "first" and "second" in.
  struct AxisLegend {
    QCPAxisRect* rect;
    QCPAxis* axis;
    QCPLegend* legend;
  };

  ChartFigure(const ChartData& data, double dpi, QWidget* parent = nullptr);

  int panel_count() const { return static_cast<int>(panels_.size()); }
  QCPAxisRect* panel(int i) const { return panels_.at(static_cast<size_t>(i)); }
  QCPAxisRect* price_panel() const { return panels_.front(); }
  // The panel whose plotting area holds pos, or -1.
  int panel_at(const QPointF& pos) const;
  int shown_bars() const { return shown_bars_; }
  const QStringList& dates() const { return dates_; }

  // The visible horizontal range (the same on every panel) and its setter for all panels.
  QCPRange x_range() const;
  void set_x_range(const QCPRange& range);
  // Every value axis without a fixed range fitted to the data of the visible bars.
  void refit_vertical();

  // Moves the legends of a panel with two legended axes to its upper left and upper right.
  void _fix_overlapping_legends();
  const std::vector<AxisLegend>& legends() const { return legends_; }

  QCPLayer* trend_layer() const { return layer(QStringLiteral("trend")); }
  QCPLayer* preview_layer() const { return layer(QStringLiteral("trend_preview")); }

  // Figure size in inches and the pixels it asks for at the screen's DPI.
  void set_figure_size(QSizeF inches);
  QSizeF figure_size_inches() const { return inches_; }
  QSize sizeHint() const override { return hint_; }
  double dpi() const { return dpi_; }
  // A width given in points, in pixels at this DPI.
  double px(double points) const { return points * dpi_ / 72.0; }
  // Full redraws so far (a resize redraws too).
  int replot_count() const { return replots_; }

 protected:
  void updateLayout() override;

 private:
  QCPLegend* legend_for(QCPAxisRect* rect, QCPAxis* axis);

  double dpi_;
  int shown_bars_ = 0;
  QStringList dates_;
  std::vector<QCPAxisRect*> panels_;
  std::vector<QCPAxis*> fixed_axes_;  // RSI: 0 to 100 whatever the data
  std::vector<QCPAxis*> bar_axes_;    // volume: bars stand on zero
  std::vector<AxisLegend> legends_;
  QSizeF inches_;
  QSize hint_;
  int replots_ = 0;
};

}  // namespace app
