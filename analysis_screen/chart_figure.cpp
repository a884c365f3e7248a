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
constexpr int kLegendGapPx = 12;         // between two legends side by side in a strip
constexpr int kReadoutPadPx = 5;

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

int legend_entries(QCPLegend* l) {
  int n = 0;
  for (int k = 0; k < l->elementCount(); ++k) n += l->elementAt(k) ? 1 : 0;
  return n;
}

QString price_text(double v, bool whole) {
  return with_minus(tick_locale().toString(v, 'f', whole ? 0 : 2));
}

// A value of the volume or flow panels in 만/억/조 with two decimals (plain below 만).
QString compact_text(double v) {
  const double unit = compact_unit(std::abs(v));
  QString s = tick_locale().toString(v / unit, 'f', unit > 1 ? 2 : 0);
  if (unit > 1) s += QString::fromUtf8(unit_suffix(unit));
  return with_minus(s);
}

}  // namespace

// The crosshair over every panel, the value at the pointer's height beside the pointed panel's
// left axis, the date under the bottom panel, and the readout box in the price panel's upper
// corner away from the pointed bar. Drawn alone on its buffered layer.
class Crosshair : public QCPLayerable {
 public:
  explicit Crosshair(ChartFigure* fig) : QCPLayerable(fig, QStringLiteral("crosshair")), fig_(fig) {}

  std::optional<int> bar;
  QPointF pointer;
  int panel = -1;
  QRect readout_rect;
  QString axis_text;

 protected:
  void applyDefaultAntialiasingHint(QCPPainter* painter) const override { painter->setAntialiasing(false); }

  void draw(QCPPainter* painter) override {
    readout_rect = QRect();
    axis_text.clear();
    if (!bar || panel < 0) return;
    QCPAxisRect* top = fig_->panel(0);
    QCPAxisRect* bottom = fig_->panel(fig_->panel_count() - 1);
    QCPAxisRect* pointed = fig_->panel(panel);
    const double x = top->axis(QCPAxis::atBottom)->coordToPixel(*bar);
    QPen pen(QColor(90, 90, 90), 1, Qt::DashLine);
    painter->setPen(pen);
    painter->drawLine(QLineF(x, top->top(), x, bottom->bottom()));
    painter->drawLine(QLineF(pointed->left(), pointer.y(), pointed->right(), pointer.y()));

    const QFont small = chart_font(8);
    painter->setFont(small);
    const QFontMetrics fm(small);
    auto tag = [&](const QString& text, QRect box) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(QColor(60, 60, 60));
      painter->drawRect(box);
      painter->setPen(Qt::white);
      painter->drawText(box, Qt::AlignCenter, text);
    };
    // Value at the pointer's height on the pointed panel's left axis.
    QCPAxis* value_axis = pointed->axis(QCPAxis::atLeft);
    const double value = value_axis->pixelToCoord(pointer.y());
    const double step = std::abs(value_axis->pixelToCoord(pointer.y() - 1) - value);
    axis_text = panel == PRICE_PANEL ? price_text(value, step >= 0.5)
                : panel == RSI_PANEL ? tick_locale().toString(value, 'f', 1)
                                     : compact_text(value);
    const int tw = fm.horizontalAdvance(axis_text) + 8;
    tag(axis_text,
        QRect(pointed->left() - tw, static_cast<int>(pointer.y()) - fm.height() / 2 - 1, tw, fm.height() + 2));
    // Date under the bottom panel.
    const QString date = fig_->dates().value(*bar);
    const int dw = fm.horizontalAdvance(date) + 8;
    tag(date, QRect(static_cast<int>(x) - dw / 2, bottom->bottom() + 2, dw, fm.height() + 2));

    // Readout box.
    const ChartFigure::Readout r = fig_->readout(*bar);
    QStringList all{r.date};
    all += r.lines.mid(0, 2);  // prices
    if (!r.change.isEmpty()) all += r.change;
    all += r.lines.mid(2);
    int w = 0;
    for (const QString& line : all) w = std::max(w, fm.horizontalAdvance(line));
    const QSize size(w + 2 * kReadoutPadPx, static_cast<int>(all.size()) * fm.height() + 2 * kReadoutPadPx);
    // In the upper corner away from the pointed bar.
    const bool bar_on_right = x > top->center().x();
    QRect box(bar_on_right ? top->left() + 4 : top->right() - 4 - size.width(), top->top() + 4, size.width(),
              size.height());
    painter->setPen(QPen(QColor(0xbb, 0xbb, 0xbb)));
    painter->setBrush(QColor(255, 255, 255, 235));
    painter->drawRect(box);
    int y = box.top() + kReadoutPadPx;
    for (const QString& line : all) {
      painter->setPen(line == r.change ? r.change_color : QColor(Qt::black));
      painter->drawText(QRect(box.left() + kReadoutPadPx, y, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
      y += fm.height();
    }
    readout_rect = box;
  }

 private:
  ChartFigure* fig_;
};

namespace {}  // namespace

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
  shown_ = data.shown;
  close_before_ = data.close_before;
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
  addLayer(QStringLiteral("markers"), layer(QStringLiteral("main")), limAbove);
  addLayer(QStringLiteral("trend"), layer(QStringLiteral("overlay")), limAbove);
  addLayer(QStringLiteral("trend_preview"), layer(QStringLiteral("trend")), limAbove);
  preview_layer()->setMode(QCPLayer::lmBuffered);
  addLayer(QStringLiteral("crosshair"), layer(QStringLiteral("trend_preview")), limAbove);
  crosshair_layer()->setMode(QCPLayer::lmBuffered);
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
    ratios_.push_back(spec.ratio);
  }
  plotLayout()->setRowStretchFactors(ratios);
  strips_.assign(panels_.size(), 0);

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
    if (!line.readout.empty() && line.panel != PRICE_PANEL) {
      lower_names_.push_back(line.readout);
      lower_panels_.push_back(line.panel);
      lower_values_.insert(lower_values_.end(), line.values.begin(), line.values.end());
    }
  }
  // Price averages: all drawn, each shown or hidden on its own; the legend lists the shown ones.
  for (size_t i = 0; i < data.price_averages.size() && i < averages_.size(); ++i) {
    const ChartLine& line = data.price_averages[i];
    QCPGraph* g = addGraph(price->axis(QCPAxis::atBottom), price->axis(QCPAxis::atLeft));
    g->setPen(QPen(color_of(line.color), px(line.width_pt)));
    g->setData(keys, QVector<double>(line.values.begin(), line.values.end()), true);
    g->setName(QString::fromStdString(line.label));
    averages_[i] = g;
  }
  if (averages_[0]) {
    average_legend_ = legend_for(price, price->axis(QCPAxis::atLeft));
    rebuild_average_legend();
  }
  crosshair_ = new Crosshair(this);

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
  legend->setBrush(Qt::NoBrush);
  legend->setBorderPen(Qt::NoPen);
  legend->setIconSize(18, 8);
  legend->setRowSpacing(0);
  legend->setColumnSpacing(8);
  legend->setMargins(QMargins(2, 1, 2, 1));
  legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, false);
  legend->setSelectableParts(QCPLegend::spNone);
  legends_.push_back({rect, axis, legend});
  places_.emplace_back();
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
  // Ticks are chosen from the panels' sizes as the previous layout left them, and the strips
  // from the panels' widths: lay out again until neither moves (twice at the first drawing or
  // after a resize, once for a pan or zoom frame).
  auto sizes = [this] {
    std::vector<QRect> r;
    for (QCPAxisRect* p : panels_) r.push_back(p->rect());
    return r;
  };
  for (int pass = 0; pass < 4; ++pass) {
    const std::vector<QRect> before = sizes();
    QCustomPlot::updateLayout();
    const bool strips_changed = arrange_strips();
    if (!strips_changed && sizes() == before) break;
  }
  place_legends();
}

bool ChartFigure::arrange_strips() {
  bool changed = false;
  for (size_t p = 0; p < panels_.size(); ++p) {
    QCPAxisRect* rect = panels_[p];
    const int width = rect->width();
    std::vector<size_t> mine;
    for (size_t i = 0; i < legends_.size(); ++i)
      if (legends_[i].rect == rect && legend_entries(legends_[i].legend) > 0) mine.push_back(i);
    // Items per row that fit `room`, and the size the legend then takes.
    auto fit = [&](size_t i, int room) {
      QCPLegend* l = legends_[i].legend;
      const QMargins m = l->margins();
      // A wrapped grid has empty cells after its last item.
      std::vector<int> w;
      int row_h = 0;
      for (int k = 0; k < l->elementCount(); ++k)
        if (QCPLayoutElement* item = l->elementAt(k)) {
          const QSize hint = item->minimumOuterSizeHint();
          w.push_back(hint.width());
          row_h = std::max(row_h, hint.height());
        }
      const int n = static_cast<int>(w.size());
      for (int cols = n; cols >= 1; --cols) {
        int total = m.left() + m.right() + l->columnSpacing() * (cols - 1);
        for (int c = 0; c < cols; ++c) {
          int widest = 0;
          for (int k = c; k < n; k += cols) widest = std::max(widest, w[static_cast<size_t>(k)]);
          total += widest;
        }
        const int rows = (n + cols - 1) / cols;
        if (total <= room || cols == 1) return std::make_pair(cols, QSize(total, rows * row_h + m.top() + m.bottom()));
      }
      return std::make_pair(1, QSize());
    };
    int strip = 0;
    if (mine.size() == 2) {
      auto a = fit(mine[0], 1 << 20), b = fit(mine[1], 1 << 20);
      if (a.second.width() + kLegendGapPx + b.second.width() <= width) {
        places_[mine[0]] = {a.first, QPoint(0, 0), a.second};
        places_[mine[1]] = {b.first, QPoint(width - b.second.width(), 0), b.second};
        strip = std::max(a.second.height(), b.second.height());
      } else {  // one above the other, the second on the right
        a = fit(mine[0], width);
        b = fit(mine[1], width);
        places_[mine[0]] = {a.first, QPoint(0, 0), a.second};
        places_[mine[1]] = {b.first, QPoint(std::max(0, width - b.second.width()), a.second.height()), b.second};
        strip = a.second.height() + b.second.height();
      }
    } else {
      for (size_t i : mine) {
        const auto f = fit(i, width);
        const bool left = rect == panels_[PRICE_PANEL];  // the averages read from the left
        places_[i] = {f.first, QPoint(left ? 0 : std::max(0, width - f.second.width()), strip), f.second};
        strip += f.second.height();
      }
    }
    for (size_t i : mine) {
      QCPLegend* l = legends_[i].legend;
      if (l->wrap() != places_[i].wrap) {
        l->setWrap(places_[i].wrap);
        l->setFillOrder(QCPLayoutGrid::foColumnsFirst, true);
      }
    }
    if (strip != strips_[p]) {
      strips_[p] = strip;
      QMargins m = rect->margins();
      m.setTop(strip + 2);
      rect->setMargins(m);
      changed = true;
    }
  }
  // Stretch so that every plotting area gets its ratio's share of what the strips, gaps and
  // date labels leave.
  int total = 0, fixed = 0, ratio_sum = 0;
  std::vector<int> fixed_of;
  for (size_t p = 0; p < panels_.size(); ++p) {
    const int f = panels_[p]->outerRect().height() - panels_[p]->rect().height();
    total += panels_[p]->outerRect().height();
    fixed_of.push_back(f);
    fixed += f;
    ratio_sum += ratios_[p];
  }
  if (total - fixed > 0 && ratio_sum > 0) {
    const double unit = static_cast<double>(total - fixed) / ratio_sum;
    QList<double> stretch;
    for (size_t p = 0; p < panels_.size(); ++p) stretch.push_back(ratios_[p] * unit + fixed_of[p]);
    const QList<double> now = plotLayout()->rowStretchFactors();
    bool differs = now.size() != stretch.size();
    for (int i = 0; !differs && i < stretch.size(); ++i) differs = std::abs(now[i] - stretch[i]) > 0.5;
    if (differs) {
      plotLayout()->setRowStretchFactors(stretch);
      changed = true;
    }
  }
  return changed;
}

void ChartFigure::place_legends() {
  for (size_t i = 0; i < legends_.size(); ++i) {
    QCPLegend* l = legends_[i].legend;
    if (legend_entries(l) == 0) {
      l->setVisible(false);
      continue;
    }
    l->setVisible(true);
    const QRect plot = legends_[i].rect->rect();
    size_t p = 0;
    while (p < panels_.size() && panels_[p] != legends_[i].rect) ++p;
    const QPoint top_left(plot.left() + places_[i].offset.x(), plot.top() - 2 - strips_[p] + places_[i].offset.y());
    l->setOuterRect(QRect(top_left, places_[i].size));
    l->update(QCPLayoutElement::upLayout);
  }
}

void ChartFigure::leaveEvent(QEvent* event) {
  hide_crosshair();
  QCustomPlot::leaveEvent(event);
}

void ChartFigure::rebuild_average_legend() {
  if (!average_legend_) return;
  for (QCPGraph* g : averages_)
    if (g) g->removeFromLegend(average_legend_);
  for (size_t i = 0; i < averages_.size(); ++i)
    if (averages_[i] && averages_shown_[i] && averages_[i]->dataCount() > 0) {
      bool any = false;
      for (auto it = averages_[i]->data()->constBegin(); it != averages_[i]->data()->constEnd() && !any; ++it)
        any = !std::isnan(it->value);
      if (any) averages_[i]->addToLegend(average_legend_);
    }
}

void ChartFigure::set_average_visible(size_t i, bool on) {
  if (i >= averages_.size() || !averages_[i]) return;
  averages_shown_[i] = on;
  averages_[i]->setVisible(on);
  rebuild_average_legend();
}

void ChartFigure::set_crosshair(const QPointF& pos) {
  const int p = panel_at(pos);
  if (p < 0 || shown_bars_ == 0) {
    hide_crosshair();
    return;
  }
  const double key = panels_.front()->axis(QCPAxis::atBottom)->pixelToCoord(pos.x());
  const int bar = std::clamp(static_cast<int>(std::lround(key)), 0, shown_bars_ - 1);
  crosshair_->bar = bar;
  crosshair_->pointer = pos;
  crosshair_->panel = p;
  crosshair_layer()->replot();
}

void ChartFigure::hide_crosshair() {
  if (!crosshair_ || !crosshair_->bar) return;
  crosshair_->bar.reset();
  crosshair_->panel = -1;
  crosshair_layer()->replot();
}

std::optional<int> ChartFigure::crosshair_bar() const {
  return crosshair_->bar;
}

QRect ChartFigure::readout_rect() const {
  return crosshair_->bar ? crosshair_->readout_rect : QRect();
}

QString ChartFigure::axis_value_text() const {
  return crosshair_->bar ? crosshair_->axis_text : QString();
}

ChartFigure::Readout ChartFigure::readout(int bar) const {
  Readout r;
  if (bar < 0 || bar >= shown_bars_) return r;
  const auto b = static_cast<size_t>(bar);
  r.date = dates_.value(bar);
  const double o = shown_.Open[b], h = shown_.High[b], l = shown_.Low[b], c = shown_.Close[b];
  const bool whole = [&] {
    for (double v : {o, h, l, c})
      if (!std::isnan(v) && std::abs(v - std::round(v)) > 1e-9) return false;
    return true;
  }();
  auto price = [&](double v) { return std::isnan(v) ? QStringLiteral("-") : price_text(v, whole); };
  r.lines << QStringLiteral("시가 %1  고가 %2").arg(price(o), price(h))
          << QStringLiteral("저가 %1  종가 %2").arg(price(l), price(c));
  const double prev = bar > 0 ? shown_.Close[b - 1] : close_before_;
  if (!std::isnan(prev) && prev != 0 && !std::isnan(c)) {
    const double pct = (c / prev - 1) * 100;
    const QString num = tick_locale().toString(std::abs(pct), 'f', 2);
    const bool zero = num == tick_locale().toString(0.0, 'f', 2);
    r.change = QStringLiteral("전일대비 %1%2%")
                   .arg(zero      ? QString()
                        : pct > 0 ? QStringLiteral("+")
                                  : QStringLiteral("-"),
                        num);
    r.change = with_minus(r.change);
    r.change_color =
        zero ? QColor(Qt::black) : QColor(QString::fromLatin1(pct > 0 ? KOR_CANDLE_STYLE.up : KOR_CANDLE_STYLE.down));
  }
  const double v = shown_.Volume[b];
  r.lines << QStringLiteral("거래량 %1").arg(std::isnan(v) ? QStringLiteral("-") : price_text(v, true));
  for (size_t k = 0; k < lower_names_.size(); ++k) {
    const double x = lower_values_[k * static_cast<size_t>(shown_bars_) + b];
    QString text = QStringLiteral("-");
    if (!std::isnan(x)) text = lower_panels_[k] == RSI_PANEL ? tick_locale().toString(x, 'f', 1) : compact_text(x);
    r.lines << QStringLiteral("%1 %2").arg(QString::fromStdString(lower_names_[k]), text);
  }
  return r;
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
        if (!p->visible()) continue;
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
