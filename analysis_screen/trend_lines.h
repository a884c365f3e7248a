#pragma once
// The trend-line tool on the price panel of the analysis chart: two left clicks make a solid
// segment, a dashed preview follows the pointer after the first, a right click drops the
// half-drawn line. Points are in the panel's data coordinates (bar position, price), so the
// lines move and scale with zoom and drag. Everything belongs to one figure: the chart panel
// calls reset() whenever it draws a new one.
#include <QPointF>
#include <optional>
#include <vector>

class QMouseEvent;
class QCPItemLine;
class QCPItemTracer;

namespace app {

class ChartFigure;

inline constexpr const char* TREND_LINE_COLOR = "#e08e0b";

class TrendLineTool {
 public:
  // Forgets every line and the half-drawn one (they belonged to the previous figure, which
  // owns and deletes their items) and works on `figure` from now on (may be null).
  void reset(ChartFigure* figure);

  // A press while the drawing mode is on.
  void _handle_draw_click(QMouseEvent* event);
  // A pointer move while the mode is on and a first point is set.
  void _update_draw_preview(QMouseEvent* event);
  // Drops the half-drawn line (marker, preview, saved pixels, first point).
  void _cancel_pending_point();
  // "선 지우기": every finished line, then the half-drawn one.
  void _clear_trend_lines();
  // After a zoom: with saved pixels, draw the whole figure now and save them again.
  void after_zoom();

  bool has_pending_point() const { return _draw_pending_point.has_value(); }
  std::optional<QPointF> pending_point() const { return _draw_pending_point; }
  // The finished lines' end points in data coordinates, in drawing order.
  std::vector<std::pair<QPointF, QPointF>> lines() const;
  QCPItemTracer* marker() const { return _draw_pending_marker; }
  QCPItemLine* preview() const { return _draw_preview_line; }
  bool has_saved_background() const { return _draw_blit_bg; }

 private:
  std::optional<QPointF> data_point(QMouseEvent* event) const;
  void remove_pending_items();

  ChartFigure* figure_ = nullptr;
  std::optional<QPointF> _draw_pending_point;
  QCPItemTracer* _draw_pending_marker = nullptr;
  // Made with the marker and hidden until the pointer moves: an item added to the buffered
  // layer later would mark its buffer stale and cost a full redraw on the first move.
  QCPItemLine* _draw_preview_line = nullptr;
  // The price panel's pixels are held by the figure's layer buffers below the preview layer;
  // this says they are current (taken just after the first point was set).
  bool _draw_blit_bg = false;
  std::vector<QCPItemLine*> _trend_line_artists;
};

}  // namespace app
