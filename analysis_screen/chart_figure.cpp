#include "analysis_screen/chart_figure.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QPen>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

namespace app {

namespace {

// Points of the figure's outer padding, scaled like the chart's tight layout (left 0.6,
// top and bottom 0.5, right 2.5 of a base pad): the right side leaves room beside the flow
// panels' right axes.
constexpr double kBasePadPt = 8;
constexpr double kPadLeft = 0.6, kPadTop = 0.5, kPadBottom = 0.5, kPadRight = 2.5;
constexpr double kCandleWidth = 0.6;  // of the one-bar spacing
constexpr int kPanelGapPx = 6;
constexpr double kDateLabelDegrees = 20;
constexpr int kDateTickSpacingPx = 90;   // between written dates
constexpr int kValueTickSpacingPx = 28;  // between value ticks

QColor color_of(const std::string& hex) {
  return QColor(QString::fromStdString(hex));
}

QLocale tick_locale() {
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::DefaultNumberOptions);  // thousands separators
  return c;
}

// Decimals that show a multiple of `step` exactly (0 to 6).
int decimals_for(double step) {
  if (!(step > 0) || !std::isfinite(step)) return 0;
  for (int k = 0; k < 6; ++k) {
    const double scaled = step * std::pow(10.0, k);
    if (std::abs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, scaled)) return k;
  }
  return 6;
}

// The unit (1, 만, 억, 조) that keeps the larger end of a range under four digits.
double compact_unit(double magnitude) {
  if (magnitude >= 1e12) return 1e12;
  if (magnitude >= 1e8) return 1e8;
  if (magnitude >= 1e4) return 1e4;
  return 1;
}

const char* unit_suffix(double unit) {
  if (unit >= 1e12) return "조";
  if (unit >= 1e8) return "억";
  if (unit >= 1e4) return "만";
  return "";
}

QString with_minus(QString s) {
  if (KOR_CANDLE_STYLE.unicode_minus) s.replace(QLatin1Char('-'), QChar(0x2212));
  return s;
}

QString format_scaled(double value, double step, double unit) {
  if (std::abs(value) < std::abs(step) * 1e-9) value = 0;  // -0 and rounding dust at zero
  QString s = tick_locale().toString(value / unit, 'f', decimals_for(step / unit));
  if (unit > 1 && value != 0) s += QString::fromUtf8(unit_suffix(unit));
  return with_minus(s);
}

// Value axes: numbers in the chart's notation; `compact` axes (volume, flows) in 만/억/조 units
// chosen by the larger end of the visible range. As many ticks as the panel's height holds.
class ValueTicker : public QCPAxisTicker {
 public:
  ValueTicker(QCPAxis* axis, bool compact) : axis_(axis), compact_(compact) { setTickCount(4); }

 protected:
  double getTickStep(const QCPRange& range) override {
    const int height = axis_->axisRect()->height();
    if (height > 0) setTickCount(std::clamp(height / kValueTickSpacingPx, 2, 6));
    return QCPAxisTicker::getTickStep(range);
  }
  QVector<double> createTickVector(double tickStep, const QCPRange& range) override {
    step_ = tickStep;
    unit_ = compact_ ? compact_unit(std::max(std::abs(range.lower), std::abs(range.upper))) : 1;
    return QCPAxisTicker::createTickVector(tickStep, range);
  }
  QString getTickLabel(double tick, const QLocale&, QChar, int) override { return format_scaled(tick, step_, unit_); }

 private:
  QCPAxis* axis_;
  bool compact_;
  double step_ = 1;
  double unit_ = 1;
};

// The shared horizontal axis: bar positions 0..n-1 labelled with their dates. Only every k-th
// date is written, k a readable step for the visible range and the axis's width, so zooming
// thins or fills the labels instead of piling them up; a label that would reach past the
// figure's left edge is left out.
class DateTicker : public QCPAxisTickerText {
 public:
  explicit DateTicker(const QStringList& dates) : last_(dates.size() - 1) {
    for (int i = 0; i < dates.size(); ++i) addTick(i, dates[i]);
    setTickCount(7);
    // Turned labels end at their tick and reach this far to the left of it.
    const QFontMetrics fm(chart_font(8));
    const double a = qDegreesToRadians(kDateLabelDegrees);
    room_px_ =
        static_cast<int>(fm.horizontalAdvance(QStringLiteral("0000-00-00")) * std::cos(a) + fm.height() * std::sin(a));
  }
  void set_axis(QCPAxis* axis) { axis_ = axis; }

 protected:
  double getTickStep(const QCPRange& range) override {
    const int width = axis_ ? axis_->axisRect()->width() : 0;
    if (width > 0) setTickCount(std::clamp(width / kDateTickSpacingPx, 2, 10));
    return std::max(1.0, std::round(QCPAxisTicker::getTickStep(range)));
  }
  QVector<double> createTickVector(double tickStep, const QCPRange& range) override {
    QVector<double> ticks;
    const double first = std::max(0.0, std::floor(range.lower / tickStep) * tickStep);
    for (double t = first; t <= std::min<double>(last_, range.upper + tickStep); t += tickStep)
      if (!axis_ || axis_->axisRect()->width() <= 0 || axis_->coordToPixel(t) >= room_px_) ticks.push_back(t);
    return ticks;
  }

 private:
  int last_;
  int room_px_ = 0;
  QCPAxis* axis_ = nullptr;
};

void style_axis(QCPAxis* axis) {
  axis->setTickLabelFont(chart_font(8));
  axis->setLabelFont(chart_font(9));
  axis->setSubTicks(false);
}

}  // namespace

QFont chart_font(double point_size, bool bold) {
  QFont f(QString::fromUtf8(KOR_CANDLE_STYLE.font_family));
  f.setPointSizeF(point_size);
  f.setBold(bold);
  return f;
}

QString format_tick(double value, double step, bool compact) {
  return format_scaled(value, step, compact ? compact_unit(std::abs(value)) : 1);
}

ChartFigure::ChartFigure(const ChartData& data, double dpi, QWidget* parent) : QCustomPlot(parent), dpi_(dpi) {
  if (data.shown.empty() || data.panels.empty()) throw std::invalid_argument("그릴 봉이 없습니다");
  shown_bars_ = static_cast<int>(data.shown.size());
  for (const auto& d : data.shown.dates) dates_.push_back(QString::fromStdString(core::iso_date(d)));

  setLocale(tick_locale());
  setFont(chart_font(9));
  setMouseTracking(true);
  setInteractions(QCP::Interactions());
  setAutoAddPlottableToLegend(false);  // legends are per axis, filled below

  // Paint buffers: everything up to the finished trend lines in one, the preview in its own
  // on top. The library's overlay layer (selection rectangles, unused here) would otherwise hold
  // a third full-size buffer that every frame clears and blends.
  layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
  addLayer(QStringLiteral("trend"), layer(QStringLiteral("overlay")), limAbove);
  addLayer(QStringLiteral("trend_preview"), layer(QStringLiteral("trend")), limAbove);
  preview_layer()->setMode(QCPLayer::lmBuffered);
  // Lines as one polyline each instead of segment by segment: a drag frame of five panels goes
  // from about 15 ms to about 6 ms with the point widths kept.
  setPlottingHint(QCP::phFastPolylines, true);
  connect(this, &QCustomPlot::afterReplot, this, [this] { ++replots_; });

  // Panels: the default rect goes, one rect per panel in the ratios, left and right margins
  // shared so that the plotting areas line up.
  plotLayout()->clear();
  plotLayout()->setRowSpacing(kPanelGapPx);
  plotLayout()->setAutoMargins(QCP::msNone);
  plotLayout()->setMargins(
      QMargins(static_cast<int>(px(kBasePadPt * kPadLeft)), static_cast<int>(px(kBasePadPt * kPadTop)),
               static_cast<int>(px(kBasePadPt * kPadRight)), static_cast<int>(px(kBasePadPt * kPadBottom))));
  auto* margins = new QCPMarginGroup(this);
  auto dates_ticker = QSharedPointer<DateTicker>::create(dates_);
  QList<double> ratios;
  const int n_panels = static_cast<int>(data.panels.size());
  for (int i = 0; i < n_panels; ++i) {
    const ChartPanelSpec& spec = data.panels[static_cast<size_t>(i)];
    auto* rect = new QCPAxisRect(this);
    plotLayout()->addElement(i, 0, rect);
    const bool bottom = i == n_panels - 1;
    rect->setAutoMargins(QCP::msLeft | QCP::msRight | (bottom ? QCP::msBottom : QCP::msNone));
    rect->setMargins(QMargins(0, 2, 0, 2));
    rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    rect->setRangeDrag(Qt::Orientations());
    rect->setRangeZoom(Qt::Orientations());

    QCPAxis* x = rect->axis(QCPAxis::atBottom);
    style_axis(x);
    x->setTicker(dates_ticker);
    x->setTickLabels(bottom);
    x->setTickLabelRotation(-kDateLabelDegrees);  // rising to the right
    QCPAxis* left = rect->axis(QCPAxis::atLeft);
    style_axis(left);
    left->setTicker(QSharedPointer<ValueTicker>::create(left, i != PRICE_PANEL && i != RSI_PANEL));
    left->setLabel(QString::fromStdString(spec.y_title));
    if (spec.fixed_y) {
      left->setRange(spec.fixed_y->first, spec.fixed_y->second);
      fixed_axes_.push_back(left);
    }
    const bool flow_panel = i == data.quantity_panel || i == data.amount_panel;
    QCPAxis* right = rect->axis(QCPAxis::atRight);
    style_axis(right);
    right->setTicker(QSharedPointer<ValueTicker>::create(right, true));
    right->setVisible(flow_panel);
    right->grid()->setVisible(false);
    if (bottom) dates_ticker->set_axis(x);
    panels_.push_back(rect);
    ratios.push_back(spec.ratio);
  }
  plotLayout()->setRowStretchFactors(ratios);

  // Candles and volume bars, split by direction so that each takes its candle's colour.
  const core::PriceTable& t = data.shown;
  QVector<double> up_k, up_o, up_h, up_l, up_c, down_k, down_o, down_h, down_l, down_c;
  QVector<double> up_vk, up_v, down_vk, down_v;
  for (int i = 0; i < shown_bars_; ++i) {
    const auto r = static_cast<size_t>(i);
    const bool rising = t.Close[r] > t.Open[r];
    if (!std::isnan(t.Open[r]) && !std::isnan(t.High[r]) && !std::isnan(t.Low[r]) && !std::isnan(t.Close[r])) {
      auto [k, o, h, l, c] =
          rising ? std::tie(up_k, up_o, up_h, up_l, up_c) : std::tie(down_k, down_o, down_h, down_l, down_c);
      k.push_back(i);
      o.push_back(t.Open[r]);
      h.push_back(t.High[r]);
      l.push_back(t.Low[r]);
      c.push_back(t.Close[r]);
    }
    if (!std::isnan(t.Volume[r])) {
      (rising ? up_vk : down_vk).push_back(i);
      (rising ? up_v : down_v).push_back(t.Volume[r]);
    }
  }
  QCPAxisRect* price = panels_[PRICE_PANEL];
  QCPAxisRect* volume = panels_[VOLUME_PANEL];
  for (bool rising : {true, false}) {
    const QColor color(QString::fromLatin1(rising ? KOR_CANDLE_STYLE.up : KOR_CANDLE_STYLE.down));
    auto* candles = new QCPFinancial(price->axis(QCPAxis::atBottom), price->axis(QCPAxis::atLeft));
    candles->setChartStyle(QCPFinancial::csCandlestick);
    candles->setWidthType(QCPFinancial::wtPlotCoords);
    candles->setWidth(kCandleWidth);
    candles->setTwoColored(false);
    candles->setPen(QPen(color, 1));
    candles->setBrush(color);
    if (rising)
      candles->setData(up_k, up_o, up_h, up_l, up_c, true);
    else
      candles->setData(down_k, down_o, down_h, down_l, down_c, true);
    auto* bars = new QCPBars(volume->axis(QCPAxis::atBottom), volume->axis(QCPAxis::atLeft));
    bars->setWidthType(QCPBars::wtPlotCoords);
    bars->setWidth(kCandleWidth);
    bars->setPen(QPen(color, 1));
    bars->setBrush(color);
    bars->setData(rising ? up_vk : down_vk, rising ? up_v : down_v, true);
  }
  bar_axes_.push_back(volume->axis(QCPAxis::atLeft));

  // Lines; NaN leaves a gap.
  QVector<double> keys(shown_bars_);
  for (int i = 0; i < shown_bars_; ++i) keys[i] = i;
  for (const ChartLine& line : data.lines) {
    QCPAxisRect* rect = panels_.at(static_cast<size_t>(line.panel));
    QCPAxis* axis = rect->axis(line.right_axis ? QCPAxis::atRight : QCPAxis::atLeft);
    QCPGraph* g = addGraph(rect->axis(QCPAxis::atBottom), axis);
    QPen pen(color_of(line.color), px(line.width_pt));
    pen.setStyle(line.dashed ? Qt::DashLine : Qt::SolidLine);
    g->setPen(pen);
    g->setData(keys, QVector<double>(line.values.begin(), line.values.end()), true);
    if (!line.label.empty()) {
      g->setName(QString::fromStdString(line.label));
      g->addToLegend(legend_for(rect, axis));
    }
  }

  set_x_range(QCPRange(-1, shown_bars_));
  refit_vertical();
  _fix_overlapping_legends();
}

QCPLegend* ChartFigure::legend_for(QCPAxisRect* rect, QCPAxis* axis) {
  for (const auto& l : legends_)
    if (l.rect == rect && l.axis == axis) return l.legend;
  auto* legend = new QCPLegend;
  rect->insetLayout()->addElement(legend, Qt::AlignTop | Qt::AlignRight);
  legend->setLayer(QStringLiteral("legend"));
  legend->setFont(chart_font(9));
  legend->setBrush(QColor(255, 255, 255, 200));
  legend->setBorderPen(QPen(QColor(0xcc, 0xcc, 0xcc)));
  legend->setIconSize(18, 8);
  legend->setRowSpacing(0);
  legend->setSelectableParts(QCPLegend::spNone);
  legends_.push_back({rect, axis, legend});
  return legend;
}

void ChartFigure::_fix_overlapping_legends() {
  // The left and right axes of one panel share its rect: those are the groups of two.
  for (QCPAxisRect* rect : panels_) {
    std::vector<QCPLegend*> group;
    for (const auto& l : legends_)
      if (l.rect == rect) group.push_back(l.legend);
    if (group.size() != 2) continue;
    QCPLayoutInset* inset = rect->insetLayout();
    for (size_t g = 0; g < 2; ++g) {
      for (int i = 0; i < inset->elementCount(); ++i)
        if (inset->elementAt(i) == group[g])
          inset->setInsetAlignment(i, Qt::AlignTop | (g == 0 ? Qt::AlignLeft : Qt::AlignRight));
      group[g]->setFont(chart_font(8));
    }
  }
}

void ChartFigure::updateLayout() {
  // Ticks are chosen from the panels' sizes as the previous layout left them; when this layout
  // changed a size (first drawing, a resize), lay out once more with ticks for the new sizes.
  auto sizes = [this] {
    std::vector<QRect> r;
    for (QCPAxisRect* p : panels_) r.push_back(p->rect());
    return r;
  };
  const std::vector<QRect> before = sizes();
  QCustomPlot::updateLayout();
  if (sizes() != before) QCustomPlot::updateLayout();
}

int ChartFigure::panel_at(const QPointF& pos) const {
  for (size_t i = 0; i < panels_.size(); ++i)
    if (panels_[i]->rect().contains(pos.toPoint())) return static_cast<int>(i);
  return -1;
}

QCPRange ChartFigure::x_range() const {
  return panels_.front()->axis(QCPAxis::atBottom)->range();
}

void ChartFigure::set_x_range(const QCPRange& range) {
  for (QCPAxisRect* rect : panels_) {
    rect->axis(QCPAxis::atBottom)->setRange(range);
    rect->axis(QCPAxis::atTop)->setRange(range);
  }
}

void ChartFigure::refit_vertical() {
  for (QCPAxisRect* rect : panels_) {
    const QCPRange keys = rect->axis(QCPAxis::atBottom)->range();
    for (QCPAxis* axis : {rect->axis(QCPAxis::atLeft), rect->axis(QCPAxis::atRight)}) {
      if (std::find(fixed_axes_.begin(), fixed_axes_.end(), axis) != fixed_axes_.end()) continue;
      bool any = false;
      QCPRange fit;
      for (QCPAbstractPlottable* p : axis->plottables()) {
        bool found = false;
        const QCPRange r = p->getValueRange(found, QCP::sdBoth, keys);
        if (!found) continue;
        if (!any)
          fit = r;
        else
          fit.expand(r);
        any = true;
      }
      if (!any) continue;  // nothing in view (dragged past the bars): keep the range
      const bool bars = std::find(bar_axes_.begin(), bar_axes_.end(), axis) != bar_axes_.end();
      double span = fit.size();
      if (span <= 0) span = std::max(std::abs(fit.upper) * 0.02, 1.0);
      const double lower = bars ? std::min(0.0, fit.lower) : fit.lower - span * 0.05;
      axis->setRange(lower, fit.upper + span * 0.05);
    }
  }
}

void ChartFigure::set_figure_size(QSizeF inches) {
  inches_ = inches;
  hint_ = QSize(static_cast<int>(std::lround(inches.width() * dpi_)),
                static_cast<int>(std::lround(inches.height() * dpi_)));
  updateGeometry();
}

}  // namespace app
