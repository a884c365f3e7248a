/*
 * Turns clicks on the price panel into trend lines drawn as plot items. The first left click
 * stores a point and creates a marker and a hidden preview line; pointer moves drag the preview's
 * free end; the second click adds a solid line and removes both helpers. The figure owns the items
 * and this class keeps plain pointers to them, so reset() has to run before a figure is deleted.
 */
#include "analysis_screen/trend_lines.h"

#include <QMouseEvent>
#include <QPen>

#include "analysis_screen/chart_figure.h"

namespace app {

namespace {

constexpr double kMarkerSizePt = 5;
constexpr double kPreviewWidthPt = 1.2;
constexpr double kLineWidthPt = 1.6;

QColor trend_color() {
  return QColor(QString::fromLatin1(TREND_LINE_COLOR));
}

// An item in the price panel's data coordinates, clipped to the panel.
template <class Item>
void place_on_price_panel(Item* item, ChartFigure* fig) {
  QCPAxisRect* rect = fig->price_panel();
  item->setClipAxisRect(rect);
  item->setClipToAxisRect(true);
  item->setSelectable(false);
  // A tracer has one position and a line has two; each is bound to the price axes, so a later
  // range change moves the item without new coordinates.
  for (QCPItemPosition* p : item->positions()) {
    p->setType(QCPItemPosition::ptPlotCoords);
    p->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
  }
}

QCPItemLine* make_line(ChartFigure* fig, QCPLayer* layer, double width_pt, Qt::PenStyle style) {
  auto* line = new QCPItemLine(fig);
  line->setLayer(layer);
  place_on_price_panel(line, fig);
  // Points become pixels at the figure's DPI: 1.6 points at 96 DPI is about 2.13 pixels.
  QPen pen(trend_color(), fig->px(width_pt));
  pen.setStyle(style);
  pen.setCapStyle(Qt::RoundCap);
  line->setPen(pen);
  return line;
}

}  // namespace

// Nothing is removed from the old figure here; the pointers are just forgotten.
void TrendLineTool::reset(ChartFigure* figure) {
  figure_ = figure;
  _draw_pending_point.reset();
  _draw_pending_marker = nullptr;
  _draw_preview_line = nullptr;
  _draw_blit_bg = false;
  _trend_line_artists.clear();
}

std::optional<QPointF> TrendLineTool::data_point(QMouseEvent* event) const {
  // Gives no point outside the price panel, so clicks there leave a half-drawn line pending and
  // moves there leave the preview where it was.
  if (!figure_ || figure_->panel_at(event->position()) != PRICE_PANEL) return std::nullopt;
  QCPAxisRect* rect = figure_->price_panel();
  return QPointF(rect->axis(QCPAxis::atBottom)->pixelToCoord(event->position().x()),
                 rect->axis(QCPAxis::atLeft)->pixelToCoord(event->position().y()));
}

void TrendLineTool::_handle_draw_click(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    _cancel_pending_point();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  const std::optional<QPointF> p = data_point(event);
  if (!p) return;  // another panel, or outside every panel

  if (!_draw_pending_point) {
    _draw_pending_point = *p;
    _draw_pending_marker = new QCPItemTracer(figure_);
    _draw_pending_marker->setLayer(figure_->trend_layer());
    place_on_price_panel(_draw_pending_marker, figure_);
    _draw_pending_marker->setStyle(QCPItemTracer::tsCircle);
    _draw_pending_marker->setSize(figure_->px(kMarkerSizePt));
    _draw_pending_marker->setPen(QPen(trend_color()));
    _draw_pending_marker->setBrush(trend_color());
    _draw_pending_marker->position->setCoords(*p);
    _draw_preview_line = make_line(figure_, figure_->preview_layer(), kPreviewWidthPt, Qt::DashLine);
    _draw_preview_line->start->setCoords(*p);
    _draw_preview_line->end->setCoords(*p);
    _draw_preview_line->setVisible(false);
    // The full redraw has to finish before the flag is set: it puts the marker into the layer
    // buffers that later preview repaints reuse.
    figure_->replot(QCustomPlot::rpImmediateRefresh);
    _draw_blit_bg = true;
    return;
  }

  QCPItemLine* line = make_line(figure_, figure_->trend_layer(), kLineWidthPt, Qt::SolidLine);
  line->start->setCoords(*_draw_pending_point);
  line->end->setCoords(*p);
  _trend_line_artists.push_back(line);
  // The stored point was already copied into the finished line, so the helpers and then the point
  // can go.
  remove_pending_items();
  _draw_blit_bg = false;
  _draw_pending_point.reset();
  figure_->replot(QCustomPlot::rpQueuedReplot);
}

void TrendLineTool::_update_draw_preview(QMouseEvent* event) {
  if (!_draw_pending_point || !_draw_preview_line) return;
  const std::optional<QPointF> p = data_point(event);
  if (!p) return;
  _draw_preview_line->end->setCoords(*p);
  _draw_preview_line->setVisible(true);
  if (_draw_blit_bg)
    figure_->preview_layer()->replot();  // only the preview's own buffer; the rest is reused
  else
    figure_->replot(QCustomPlot::rpQueuedReplot);
}

void TrendLineTool::remove_pending_items() {
  // Without a figure the pointers are already null from reset(). Otherwise removeItem deletes the
  // items, so both pointers must be cleared afterwards.
  if (!figure_) return;
  if (_draw_pending_marker) figure_->removeItem(_draw_pending_marker);
  if (_draw_preview_line) figure_->removeItem(_draw_preview_line);
  _draw_pending_marker = nullptr;
  _draw_preview_line = nullptr;
}

void TrendLineTool::_cancel_pending_point() {
  remove_pending_items();
  _draw_blit_bg = false;
  _draw_pending_point.reset();
  if (figure_) figure_->replot(QCustomPlot::rpQueuedReplot);
}

void TrendLineTool::_clear_trend_lines() {
  // Removing an item deletes it, so the list is emptied right after the loop and before anything
  // can read it.
  if (figure_)
    for (QCPItemLine* line : _trend_line_artists) figure_->removeItem(line);
  _trend_line_artists.clear();
  // This call also queues the redraw that makes the removed lines disappear, even when no point
  // was pending.
  _cancel_pending_point();
}

void TrendLineTool::after_zoom() {
  if (!figure_ || !_draw_blit_bg) return;
  // Immediate rather than queued, so the next preview move does not repaint over buffers from the
  // old range.
  figure_->replot(QCustomPlot::rpImmediateRefresh);
}

std::vector<std::pair<QPointF, QPointF>> TrendLineTool::lines() const {
  std::vector<std::pair<QPointF, QPointF>> out;
  for (const QCPItemLine* line : _trend_line_artists) out.emplace_back(line->start->coords(), line->end->coords());
  return out;
}

}  // namespace app
