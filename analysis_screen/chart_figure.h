#pragma once
// One drawn analysis chart: stacked axis rects in the panel ratios (price candles, volume bars
// with their averages, RSI, the flow panels with left and right axes), one shared horizontal
// axis of evenly spaced bars labelled with their dates, per-axis legends, and two layers above
// everything for the trend lines: finished lines and marker on "trend", the moving preview on
// the buffered "trend_preview", which repaints without the rest of the figure. The crosshair and
// its readout have a buffered layer of their own on top, so a pointer move repaints only them.
// Markers drawn on the price panel from outside (items of the library) belong on
// marker_layer(): above the candles and lines, below the trend lines.
#include <QColor>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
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

class Crosshair;

class ChartFigure : public QCustomPlot {
 public:
  // What the readout says about one bar: the date, the prices, the change against the previous
  // close (red up, blue down), the volume and every lower panel's lines at that bar.
  struct Readout {
    QString date;
    QStringList lines;  // "시가 … 고가 …", "저가 … 종가 …", "거래량 …", then one per lower-panel line
    QString change;     // e.g. "전일대비 +1.25%"; empty without a previous close
    QColor change_color;
  };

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
  // Where a legend was laid out: in the strip above its panel's plotting area.
  QRect legend_rect(const AxisLegend& l) const { return l.legend->outerRect(); }

  // Price moving averages (PRICE_AVERAGES order): shown or hidden without a new figure.
  void set_average_visible(size_t i, bool on);
  bool average_visible(size_t i) const { return averages_shown_.at(i); }
  QCPGraph* average_graph(size_t i) const { return averages_.at(i); }

  // Crosshair: follows `pos` snapped to the nearest shown bar; nothing outside the panels.
  void set_crosshair(const QPointF& pos);
  void hide_crosshair();
  std::optional<int> crosshair_bar() const;
  Readout readout(int bar) const;
  // Where the readout box and the axis value label were drawn last (empty while hidden).
  QRect readout_rect() const;
  QString axis_value_text() const;

  QCPLayer* marker_layer() const { return layer(QStringLiteral("markers")); }
  QCPLayer* crosshair_layer() const { return layer(QStringLiteral("crosshair")); }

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
  void leaveEvent(QEvent* event) override;

 private:
  QCPLegend* legend_for(QCPAxisRect* rect, QCPAxis* axis);
  // Sizes each panel's legend strip for the panel's width and sets the row stretch so that the
  // plotting areas keep the panel ratios whatever the strips and the date labels take; true
  // when anything changed (the layout must run again).
  bool arrange_strips();
  void place_legends();
  void rebuild_average_legend();

  struct LegendPlace {
    int wrap = 0;   // items per row
    QPoint offset;  // from the panel's plotting area's top-left corner
    QSize size;
  };
  double dpi_;
  int shown_bars_ = 0;
  QStringList dates_;
  std::vector<QCPAxisRect*> panels_;
  std::vector<QCPAxis*> fixed_axes_;  // RSI: 0 to 100 whatever the data
  std::vector<QCPAxis*> bar_axes_;    // volume: bars stand on zero
  std::vector<AxisLegend> legends_;
  std::vector<LegendPlace> places_;  // one per legend
  std::vector<int> ratios_;
  std::vector<int> strips_;           // strip height per panel
  std::vector<double> lower_values_;  // flattened [line][bar] of the readout's lower-panel lines
  std::vector<std::string> lower_names_;
  std::vector<int> lower_panels_;
  core::PriceTable shown_;
  double close_before_;
  std::array<QCPGraph*, 4> averages_{};
  std::array<bool, 4> averages_shown_{true, true, true, true};
  QCPLegend* average_legend_ = nullptr;
  Crosshair* crosshair_ = nullptr;
  QSizeF inches_;
  QSize hint_;
  int replots_ = 0;
};

}  // namespace app
