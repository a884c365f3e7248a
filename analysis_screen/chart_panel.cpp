/*
 * Runs the chart area: turns the current analysis result, period and end bar into a new
 * ChartFigure, or into a text message when nothing can be drawn. Changes of result, period or end
 * bar redraw through one routine that builds the new figure before dropping the old one, while
 * zooming, panning and average switches change the live figure in place. Weekly and monthly charts
 * are drawn with the short flow table first, then again once a longer one has been fetched. Mouse
 * events from the figure go to the trend line tool in drawing mode, otherwise to dragging and the
 * crosshair.
 */
#include "analysis_screen/chart_panel.h"

#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QSaveFile>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "analysis_screen/chart_data.h"
#include "analysis_screen/chart_figure.h"
#include "analysis_screen/trend_lines.h"
#include "engine/investor_flow.h"
#include "market_data/stored_reader.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace app {

namespace {

constexpr double kFigureBaseHeightIn = 4.6;  // three panels: 6.6
constexpr double kPanelHeightIn = 1.0;
constexpr double kNarrowFigureWidthIn = 7.6;
constexpr double kZoomIn = 0.85;
constexpr double kZoomOut = 1.15;

// Casts by number, so Period and ChartKind must list their values in the same order.
ChartKind kind_of(ChartPanel::Period p) {
  return static_cast<ChartKind>(static_cast<int>(p));
}

bool weekly_or_monthly(ChartPanel::Period p) {
  return p == ChartPanel::Period::Weekly || p == ChartPanel::Period::Monthly;
}

}  // namespace

// The trend line tool exists from the start, so its calls need no null check even before a chart
// is drawn.
ChartPanel::ChartPanel(QWidget* parent) : QWidget(parent), trend_(std::make_unique<TrendLineTool>()) {
  // A click on the chart takes the focus, so that the tab's keys reach it.
  setFocusPolicy(Qt::ClickFocus);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  placeholder_ = new QLabel(this);
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setWordWrap(true);
  placeholder_->setFont(ui::ui_font(11));
  QPalette grey = placeholder_->palette();
  grey.setColor(QPalette::WindowText, ui::qcolor(ui::MUTED));
  placeholder_->setPalette(grey);
  layout_->addWidget(placeholder_);
  placeholder_->hide();
}

// Defined here, where TrendLineTool is a complete type, which the unique_ptr needs to destroy it.
ChartPanel::~ChartPanel() = default;

// All state tied to the old result is reset before the redraw at the end, because that redraw may
// already start a flow fetch for the new one. A null or empty result draws nothing and leaves the
// area as it was.
void ChartPanel::show_result(std::shared_ptr<const analysis::AnalysisResult> result) {
  result_ = std::move(result);
  foreign_daily_.reset();
  // Points into the result but shares its ownership, so the table lives as long as this pointer
  // even after result_ is replaced.
  if (result_ && result_->foreign_daily)
    foreign_daily_ = std::shared_ptr<const core::InvestorFlowTable>(result_, &*result_->foreign_daily);
  // Each result starts with its own short flow table.
  foreign_daily_full_ = false;
  // Cleared even if an older fetch is still running, so the new result can start its own; the new
  // generation number makes the older answer recognisable when it arrives.
  foreign_daily_upgrading_ = false;
  ++generation_;
  markers_.clear();  // the new result's history comes later
  view_end_ = 0;
  _redraw_chart();
}

// Only stores the code. Set it before showing a result on a weekly or monthly chart, since the
// flow fetch uses the code held at that moment.
void ChartPanel::set_selected_code(const std::string& code) {
  selected_code_ = code;
}

void ChartPanel::set_period(Period period) {
  period_ = period;
  view_end_ = 0;
  _redraw_chart();
}

void ChartPanel::reset_view() {
  view_end_ = 0;
  _redraw_chart();
}

// Only daily charts carry markers, so on other periods they are just kept for the next daily
// drawing. The end bar stays where it was.
void ChartPanel::set_call_markers(std::vector<CallMarker> calls) {
  markers_ = std::move(calls);
  if (period_ == Period::Daily) _do_redraw_chart();
}

void ChartPanel::set_call_markers_visible(bool on) {
  markers_on_ = on;
  if (period_ == Period::Daily) _do_redraw_chart();
}

// A date without a bar goes to the next later bar. The end is exclusive: if TAIL_N[0] were 60, row
// 100 of 300 bars would give 130, so bars up to 129 are drawn. With only 125 bars, 130 is past the
// end and 0 selects the latest bars, as does a date after the last bar.
void ChartPanel::show_bar(core::Date date) {
  if (!result_) return;
  const auto& dates = result_->daily.dates;
  const size_t row = static_cast<size_t>(std::lower_bound(dates.begin(), dates.end(), date) - dates.begin());
  // The bar near the middle of the shown ones, unless it is among the latest.
  const size_t end = row + TAIL_N[0] / 2;
  view_end_ = end >= dates.size() ? 0 : end;
  period_ = Period::Daily;
  _do_redraw_chart();
}

// An empty fetcher falls back to the built-in one at the next fetch.
void ChartPanel::set_flow_fetcher(FlowFetcher fetch) {
  fetch_flow_ = std::move(fetch);
}

int ChartPanel::panel_count() const {
  return figure_ ? figure_->panel_count() : 0;
}

QSizeF ChartPanel::figure_size_inches() const {
  return figure_ ? figure_->figure_size_inches() : QSizeF();
}

// Draws at once with the table at hand, then fetches the longer one if this period needs it and
// none is loaded or on its way. Callers that cannot need a fetch use _do_redraw_chart directly.
void ChartPanel::_redraw_chart() {
  _do_redraw_chart();
  if (weekly_or_monthly(period_) && foreign_daily_ && !foreign_daily_full_ && !foreign_daily_upgrading_)
    _upgrade_foreign_daily();
}

void ChartPanel::_do_redraw_chart() {
  if (!result_ || result_->daily.empty()) return;
  // A daily chart ending at an older bar: the averages run only on bars before it, so drawing
  // the cut table gives the same lines.
  core::PriceTable cut;
  // view_end_ 0 stands for the latest bars, so the full table is used without copying.
  if (period_ == Period::Daily && view_end_ > 0 && view_end_ < result_->daily.size()) {
    const core::PriceTable& d = result_->daily;
    for (size_t i = 0; i < view_end_; ++i)
      cut.push_back(d.dates[i], d.Open[i], d.High[i], d.Low[i], d.Close[i], d.Volume[i]);
  }
  const core::PriceTable& full = period_ == Period::Weekly    ? result_->weekly
                                 : period_ == Period::Monthly ? result_->monthly
                                 : !cut.empty()               ? cut
                                                              : result_->daily;
  // Declared outside the try so that the catch can free a half-prepared figure; before it is
  // built, deleting null does nothing.
  ChartFigure* fig = nullptr;
  int markers = 0;
  try {
    const ChartData data = make_chart_data(full, kind_of(period_), foreign_daily_.get());
    if (data.shown.empty()) {
      show_placeholder(QStringLiteral("표시할 데이터가 부족합니다."));
      return;
    }
    // Size: the height grows by an inch per panel after the first three; the width is the
    // chart area's once the window has laid it out.
    const double dpi = screen() ? screen()->logicalDotsPerInch() : 96.0;
    // With five panels this gives 4.6 + 1.0 * 4 = 8.6 inches.
    const double height_in = kFigureBaseHeightIn + kPanelHeightIn * static_cast<double>(data.panels.size() - 1);
    // Brings a pending layout up to date first, so that width() below is the real one. A width of
    // 100 pixels or less counts as not laid out yet and takes the fixed width instead.
    if (QWidget* w = window(); w && w->layout()) w->layout()->activate();
    const double width_in = width() > 100 ? width() / dpi : kNarrowFigureWidthIn;
    // Has no parent until layout_ takes it in, so until then this function must delete it on
    // failure.
    fig = new ChartFigure(data, dpi, nullptr);
    fig->set_figure_size(QSizeF(width_in, height_in));
    if (width() <= 100) fig->setMinimumWidth(fig->sizeHint().width());
    if (period_ == Period::Daily && markers_on_) markers = draw_call_markers(*fig, data.shown, markers_);
  } catch (const std::exception& e) {
    delete fig;
    show_placeholder(QStringLiteral("차트를 그리지 못했습니다: %1").arg(QString::fromUtf8(e.what())));
    return;
  }

  // Must come before the assignments below: it releases whatever figure_ points to, zeroes
  // drawn_markers_ and detaches the trend tool.
  clear_chart_frame();  // the previous figure goes, and with it its trend lines
  figure_ = fig;
  drawn_markers_ = markers;
  trend_->reset(figure_);
  layout_->addWidget(figure_, 1);
  figure_->setCursor(draw_mode_ ? Qt::CrossCursor : Qt::PointingHandCursor);
  // The switches live in the panel, so a choice of averages outlasts each figure.
  for (size_t i = 0; i < averages_shown_.size(); ++i) figure_->set_average_visible(i, averages_shown_[i]);
  figure_->setFocusPolicy(Qt::ClickFocus);
  figure_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(figure_, &QWidget::customContextMenuRequested, this,
          ui::guarded("chart_menu", [this](const QPoint& pos) { _on_context_menu(pos); }));
  connect(figure_, &QCustomPlot::mouseWheel, this,
          ui::guarded("chart_scroll", [this](QWheelEvent* e) { _on_scroll(e); }));
  connect(figure_, &QCustomPlot::mousePress, this,
          ui::guarded("chart_press", [this](QMouseEvent* e) { _on_press(e); }));
  connect(figure_, &QCustomPlot::mouseMove, this,
          ui::guarded("chart_motion", [this](QMouseEvent* e) { _on_motion(e); }));
  connect(figure_, &QCustomPlot::mouseRelease, this,
          ui::guarded("chart_release", [this](QMouseEvent* e) { _on_release(e); }));
  _panning = false;
  figure_->show();
  // The figure at its final size before it is drawn; a shown figure redraws itself on that
  // resize, and once is enough.
  const int replots = figure_->replot_count();
  layout_->activate();
  if (figure_->replot_count() == replots) figure_->replot(QCustomPlot::rpImmediateRefresh);
  // Reached only when a figure was drawn, not when a placeholder took its place.
  Q_EMIT chart_drawn();
}

// The trend tool lets go first, while the figure still exists. figure_ is cleared before the old
// widget is taken apart, so handlers that run meanwhile see no figure and return.
void ChartPanel::release_figure() {
  trend_->reset(nullptr);
  drawn_markers_ = 0;
  _panning = false;
  if (!figure_) return;
  ChartFigure* old = figure_;
  figure_ = nullptr;
  layout_->removeWidget(old);
  old->hide();
  old->disconnect(this);
  old->deleteLater();  // may be inside one of its own event handlers right now
}

void ChartPanel::_upgrade_foreign_daily() {
  if (selected_code_.empty()) return;
  foreign_daily_upgrading_ = true;
  // A result read offline reads its longer flow offline too.
  const bool offline = result_ && !result_->offline.empty();
  FlowFetcher fetch = fetch_flow_ ? fetch_flow_ : [offline](const std::string& text) {
    const core::StockCode code(text);
    if (!offline) return core::get_foreign_trading(code);
    market_data::StoredFallback fallback;
    return core::get_foreign_trading(code);
  };
  using Table = std::shared_ptr<const core::InvestorFlowTable>;
  // The code and generation are captured by value at the start, so the answer can be compared with
  // whatever the panel shows when it arrives.
  ui::run_async(
      this,
      [fetch = std::move(fetch), code = selected_code_] {
        auto t = fetch(code);
        return t ? std::make_shared<const core::InvestorFlowTable>(std::move(*t)) : Table();
      },
      [this, code = selected_code_, generation = generation_](Table table) {
        _upgrade_foreign_daily_done(code, generation, std::move(table));
      },
      // A failure counts as no table.
      [this, code = selected_code_, generation = generation_](const std::string&) {
        _upgrade_foreign_daily_done(code, generation, nullptr);
      });
}

// Every outcome emits flow_history_finished, true only if the table was taken over. After a
// failure both flags are false, so the next redraw through _redraw_chart on a weekly or monthly
// chart tries again.
void ChartPanel::_upgrade_foreign_daily_done(const std::string& code, std::uint64_t generation,
                                             std::shared_ptr<const core::InvestorFlowTable> table) {
  // A newer result cleared the flags and may run its own fetch: this one is not its business.
  if (generation != generation_) {
    Q_EMIT flow_history_finished(false);
    return;
  }
  foreign_daily_upgrading_ = false;
  if (code != selected_code_ || !table) {
    Q_EMIT flow_history_finished(false);
    return;
  }
  foreign_daily_ = std::move(table);
  foreign_daily_full_ = true;
  // A daily chart is not redrawn, but the longer table is kept and used from the next drawing on.
  if (weekly_or_monthly(period_)) _do_redraw_chart();
  Q_EMIT flow_history_finished(true);
}

void ChartPanel::_on_scroll(QWheelEvent* event) {
  if (!figure_ || figure_->panel_count() == 0) return;
  // Outside the plotting areas the event is not accepted here and the range stays unchanged.
  const int panel = figure_->panel_at(event->position());
  if (panel < 0) return;
  QCPAxis* x_axis = figure_->panel(panel)->axis(QCPAxis::atBottom);
  const QCPRange range = x_axis->range();
  const double width = range.upper - range.lower;
  if (!(width > 0)) return;
  const double factor = event->angleDelta().y() > 0 ? kZoomIn : kZoomOut;
  zoom_at(x_axis->pixelToCoord(event->position().x()), factor);
  event->accept();
}

// Keeps x at the same relative place in the view. Range 0 to 100, x 25, factor 0.85: the new width
// is 85, the share 0.25, so left is 25 - 21.25 = 3.75 and right 88.75. The caller must make sure
// that a figure exists.
void ChartPanel::zoom_at(double x, double factor) {
  const QCPRange range = figure_->x_range();
  const double width = range.upper - range.lower;
  // Written as a negation so that a NaN width is refused too, before the division.
  if (!(width > 0)) return;
  const double new_width = width * factor;
  const double share = (x - range.lower) / width;
  const double left = x - new_width * share;
  figure_->set_x_range(QCPRange(left, left + new_width));
  figure_->refit_vertical();
  if (trend_->has_saved_background())
    trend_->after_zoom();  // drawn now, so that the preview keeps a current background
  else
    figure_->replot(QCustomPlot::rpQueuedReplot);
}

void ChartPanel::zoom_view(double factor) {
  if (!figure_) return;
  zoom_at(figure_->x_range().center(), factor);
}

// share is a fraction of the visible width, negative towards older bars: 0.5 moves 0 to 100 on to
// 50 to 150. Ignored during a drag, which computes its range from the press and would overwrite
// the shift.
void ChartPanel::pan_view(double share) {
  if (!figure_ || _panning) return;
  const QCPRange range = figure_->x_range();
  const double shift = range.size() * share;
  figure_->set_x_range(QCPRange(range.lower + shift, range.upper + shift));
  figure_->refit_vertical();
  figure_->replot(QCustomPlot::rpQueuedReplot);
}

// The choice is stored even without a figure and applied when the next one is drawn.
void ChartPanel::set_average_shown(size_t i, bool on) {
  if (i >= averages_shown_.size()) return;
  averages_shown_[i] = on;
  if (!figure_) return;
  figure_->set_average_visible(i, on);
  figure_->refit_vertical();
  figure_->replot(QCustomPlot::rpQueuedReplot);
}

void ChartPanel::_on_context_menu(const QPoint& pos) {
  // In drawing mode the right button drops a half-drawn line instead.
  if (!figure_ || draw_mode_) return;
  // popup() returns at once, so the menu cannot live on the stack and deletes itself on closing.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(QStringLiteral("차트 이미지 저장…"), this, ui::guarded("save_image", [this] { _on_save_image(); }));
  menu->popup(figure_->mapToGlobal(pos));
}

void ChartPanel::_on_save_image() {
  if (!figure_) return;
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("차트 이미지 저장"),
      QStringLiteral("차트_%1.png")
          .arg(QString::fromStdString(selected_code_.empty() ? std::string("chart") : selected_code_)),
      QStringLiteral("PNG 이미지 (*.png)"));
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  const QString error = save_image(path);
  if (!error.isEmpty()) QMessageBox::critical(this, QStringLiteral("저장 실패"), error);
}

// Returns an empty string on success, otherwise the message to show.
QString ChartPanel::save_image(const QString& path) {
  if (!figure_) return QStringLiteral("저장할 차트가 없습니다.");
  // The picture without the crosshair the pointer left on it.
  figure_->hide_crosshair();
  const QPixmap pixmap = figure_->toPixmap(figure_->width(), figure_->height());
  // QSaveFile replaces the target only on commit(), so a failed write leaves an existing file of
  // that name intact.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || !pixmap.save(&file, "PNG") || !file.commit())
    return QStringLiteral("차트 이미지를 저장하지 못했습니다: %1").arg(file.errorString());
  return QString();
}

void ChartPanel::_on_press(QMouseEvent* event) {
  if (!figure_) return;
  // In drawing mode the tool gets every button and position, so no drag can start from such a
  // press.
  if (draw_mode_) {
    trend_->_handle_draw_click(event);
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  const int panel = figure_->panel_at(event->position());
  if (panel < 0) return;
  QCPAxisRect* rect = figure_->panel(panel);
  const QCPRange range = rect->axis(QCPAxis::atBottom)->range();
  _panning = true;
  figure_->hide_crosshair();
  // Start pixel, range and plotting area are frozen here for _on_motion. The width is at least 1
  // because it divides there.
  _pan_start_pixel = event->position().x();
  _pan_start_xlim[0] = range.lower;
  _pan_start_xlim[1] = range.upper;
  _pan_inv_transform[0] = rect->left();
  _pan_inv_transform[1] = rect->width() > 0 ? rect->width() : 1;
}

void ChartPanel::_on_motion(QMouseEvent* event) {
  if (!figure_) return;
  if (draw_mode_ && trend_->has_pending_point()) {
    trend_->_update_draw_preview(event);
    return;
  }
  if (!_panning) {
    figure_->set_crosshair(event->position());
    return;
  }
  // Both pixels through the mapping taken at the press, so it does not drift as the range moves.
  const double span = _pan_start_xlim[1] - _pan_start_xlim[0];
  auto to_data = [&](double px) {
    return _pan_start_xlim[0] + (px - _pan_inv_transform[0]) / _pan_inv_transform[1] * span;
  };
  // Pressed at pixel 300 and now at 250, with the area starting at 50, 500 wide and showing 0 to
  // 100: 50 - 40 = 10, so the view becomes 10 to 110. Dragging left moves to later bars.
  const double shift = to_data(_pan_start_pixel) - to_data(event->position().x());
  figure_->set_x_range(QCPRange(_pan_start_xlim[0] + shift, _pan_start_xlim[1] + shift));
  // The vertical axes keep their scale during the drag; _on_release fits them once at the end.
  figure_->replot(QCustomPlot::rpQueuedReplot);
}

void ChartPanel::_on_release(QMouseEvent* event) {
  if (!figure_ || !_panning) return;
  _panning = false;
  figure_->refit_vertical();
  figure_->replot(QCustomPlot::rpQueuedReplot);
  figure_->set_crosshair(event->position());
}

// Works without a figure too, as the next one takes its cursor from draw_mode_. Leaving the mode
// drops a line that has only its first point.
void ChartPanel::toggle_draw_mode() {
  draw_mode_ = !draw_mode_;
  if (figure_) figure_->setCursor(draw_mode_ ? Qt::CrossCursor : Qt::PointingHandCursor);
  if (!draw_mode_) trend_->_cancel_pending_point();
  Q_EMIT draw_mode_changed(draw_mode_);
}

void ChartPanel::clear_trend_lines() {
  trend_->_clear_trend_lines();
}

// Releases the figure first, so a message and a chart are never shown together.
void ChartPanel::show_placeholder(const QString& message) {
  release_figure();
  placeholder_->setText(message);
  placeholder_->show();
}

void ChartPanel::clear_chart_frame() {
  release_figure();
  placeholder_->clear();
  placeholder_->hide();
}

// isHidden() looks at the label's own state; isVisible() would also be false while a parent, such
// as an unselected tab, is hidden.
QString ChartPanel::placeholder_text() const {
  return !placeholder_->isHidden() ? placeholder_->text() : QString();
}

}  // namespace app
