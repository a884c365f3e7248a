/*
 * Lays out one analysed stock as a single scrolling page and turns missing numbers into "-" on the
 * way. The constructor secures a result to read from, then the build step creates the sections top
 * to bottom; each section returns a widget that the page's layout takes over. The formatters and
 * judges at the top are plain functions of their arguments, while the sections share the stored
 * result, a copy of its fundamentals and the investor flow. Clicks on links and wheel steps do not
 * go to handlers of their own: they all arrive at the window's event filter, which finds a link's
 * address in a property on the label.
 */
#include "company_screen/company_info_window.h"

#include <qcustomplot.h>

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <vector>

#include "company/company_data.h"
#include "model/stock_code.h"
#include "platform/numfmt.h"
#include "platform/sources.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"

namespace app {
namespace {

// Also the colour of the one-year line when the price fell over the period.
constexpr const char* LINK_COLOR = "#2f6fc0";
// Bars in the one-year line.
constexpr size_t ONE_YEAR_BARS = 252;
// The figure: 5.8 x 2.0 inches at 90 dots per inch.
constexpr int PLOT_HEIGHT_PX = 180;
// Only half of this is used, as the chart's minimum width; the layout stretches the chart with the
// window.
constexpr int PLOT_WIDTH_PX = 522;

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

QString color_style(const char* color) {
  return QStringLiteral("color: %1;").arg(QString::fromLatin1(color));
}

// Plain text is forced because QLabel would otherwise detect markup and render it, and titles and
// descriptions come from outside data. Without a colour the label keeps the palette's text colour.
QLabel* text_label(const QString& text, QWidget* parent, int size, bool bold = false, const char* color = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(ui::ui_font(size, bold));
  if (color) l->setStyleSheet(color_style(color));
  return l;
}

// Only web addresses leave the program for the browser.
// Prices on the axis with thousands separators ("70,000"), cents only where a tick has them.
class GroupedPriceTicker : public QCPAxisTicker {
 protected:
  QString getTickLabel(double tick, const QLocale&, QChar, int) override {
    // Tick positions come from floating-point steps, so a whole price may be off by a tiny
    // fraction; the tolerance keeps it from being shown with cents. A tick at 70000 reads
    // "70,000", one at 12.5 reads "12.50".
    const bool whole = std::fabs(tick - std::round(tick)) < 1e-9;
    return QString::fromStdString(numfmt::format(whole ? std::round(tick) : tick, whole ? ",.0f" : ",.2f"));
  }
};

// QUrl stores the scheme in lower case, so comparing with lower-case names is enough. Other
// schemes, such as file or mailto, are refused, as is an address that did not parse.
bool is_web_url(const QUrl& url) {
  return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The unit is added only to a real number, so a missing value reads "-" and not "-주".
std::string grouped(std::optional<double> v, const char* unit = "") {
  if (!v || std::isnan(*v)) return "-";
  return numfmt::format(*v, ",.0f") + unit;
}

std::string or_dash(const core::Fundamentals& f, std::string_view key) {
  std::string t = f.text(key);
  return t.empty() ? "-" : t;
}

// Folds a stored NaN into nullopt, so that a missing key and an unusable number look the same to
// the formatters.
std::optional<double> stat(const core::InfoMap& stats, std::string_view key) {
  auto v = core::info_value(stats, key);
  if (v && std::isnan(*v)) return std::nullopt;
  return v;
}

// An empty column gives NaN, the same as a gap in the last row, so callers need a single isnan
// check.
double last_of(const std::vector<double>& col) {
  return col.empty() ? core::NaN : col.back();
}

}  // namespace

// ---------------------------------------------------------------- number helpers and judges

std::string fmt_p(const core::StockCode& code, std::optional<double> v) {
  if (!v || std::isnan(*v)) return "-";
  return code.format_price(*v);
}

std::string fmt_pct(std::optional<double> v) {
  if (!v || std::isnan(*v)) return "-";
  // Negative zero passes the >= 0 test but would print its own sign after the "+"; replacing it
  // with 0.0 gives "+0.00%". A value of 1.234 gives "+1.23%".
  if (*v >= 0) return "+" + numfmt::format(*v == 0 ? 0.0 : *v, ".2f") + "%";
  return numfmt::format(*v, ".2f") + "%";
}

std::string fmt_amount(const core::StockCode& code, std::optional<double> v) {
  if (!v || std::isnan(*v)) return "-";
  // Won amounts are passed on in units of 100 million: 250,000,000,000 won becomes 2500. Dollar
  // amounts go in unscaled.
  if (code.is_krx()) return numfmt::_fmt_won(*v / 100'000'000.0);
  return numfmt::_fmt_usd(*v);
}

// Both edges of the middle band belong to it: 9.9 is "저평가권", 10 and 20 are "적정 수준", 20.1 is
// "고평가권". Zero and below must be tested first, or a loss would pass as a low ratio.
std::optional<Judgement> _judge_per(std::optional<double> v) {
  if (!v) return std::nullopt;
  if (*v <= 0) return Judgement{"적자 상태(PER 무의미)", ui::MUTED};
  if (*v < 10) return Judgement{"저평가권", ui::ACCENT};
  if (*v <= 20) return Judgement{"적정 수준", ui::HOLD_COLOR};
  return Judgement{"고평가권", ui::DANGER};
}

// Exactly 1 and exactly 3 both count as "적정 수준"; unlike the PER there is no separate case for
// values at or below zero.
std::optional<Judgement> _judge_pbr(std::optional<double> v) {
  if (!v) return std::nullopt;
  if (*v < 1) return Judgement{"자산가치 이하", ui::ACCENT};
  if (*v <= 3) return Judgement{"적정 수준", ui::HOLD_COLOR};
  return Judgement{"고평가권", ui::DANGER};
}

// Unlike the other two judges this one has an answer for a missing value, the same as for 0. Of
// the rest, 0.5 is "낮은 편", 1 and 3 are "보통", and 3.1 is "높은 편".
Judgement _judge_div(std::optional<double> v) {
  if (!v || *v == 0) return {"배당 없음", ui::MUTED};
  if (*v < 1) return {"낮은 편", ui::MUTED};
  if (*v <= 3) return {"보통", ui::HOLD_COLOR};
  return {"높은 편", ui::ACCENT};
}

// The first source with text wins. The notes and the live overview are consulted for Korean codes
// only, so a foreign stock without a tagline goes straight to the closing message.
std::string company_description(const analysis::AnalysisResult& result) {
  if (result.fundamentals) {
    std::string tagline = result.fundamentals->text("태그라인");
    if (!tagline.empty()) return tagline;
  }
  if (result.code.is_krx()) {
    if (auto row = core::get_company_analysis(result.code.text()); row && !row->get("핵심이유").empty())
      return "[" + row->get("세부분야") + "] " + row->get("핵심이유");
    if (result.kr_overview_live && !result.kr_overview_live->empty()) return *result.kr_overview_live;
  }
  return "개요 정보를 찾지 못했습니다.";
}

// Encoding matters beyond blanks: a raw "&" or "#" would end the q value early, so "A&B" is sent
// as "A%26B".
QString investing_search_url(const std::string& name) {
  // Everything outside the unreserved characters percent-encoded, as UTF-8 (a blank is %20).
  return q(sources::url("investing", "/search/")) + QStringLiteral("?q=") +
         QString::fromLatin1(QUrl::toPercentEncoding(q(name)));
}

// ---------------------------------------------------------------- the window

CompanyInfoWindow::CompanyInfoWindow(QWidget* parent, std::shared_ptr<const analysis::AnalysisResult> result,
                                     const std::string& name, const core::InfoMap& price_stats,
                                     std::shared_ptr<const core::InvestorFlowTable> flow)
    : QWidget(parent, Qt::Window), result_(std::move(result)), flow_(std::move(flow)) {
  // The sections dereference result_ without checking it, so a null result is replaced by an empty
  // one. This has to come before the name falls back to the result's code.
  if (!result_) result_ = std::make_shared<analysis::AnalysisResult>();
  name_ = name.empty() ? result_->code.text() : name;
  if (result_->fundamentals) fundamentals_ = *result_->fundamentals;
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("기업정보 - %1(%2)").arg(q(name_), q(result_->code.text())));
  resize(660, 820);
  setMinimumSize(560, 500);
  // The background is painted from the palette set here; _build copies the same palette to the
  // scrolled page, so it must be set before that call.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ui::qcolor(ui::BG));
  setPalette(pal);
  // The price statistics are read only during this call and no reference to them is kept, so the
  // caller may drop them afterwards. The result and the flow are held as shared pointers.
  _build(price_stats);
  show();
}

CompanyInfoWindow::~CompanyInfoWindow() = default;

void CompanyInfoWindow::_build(const core::InfoMap& price_stats) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  // The page follows the viewport's width, which lets the wrapped labels reflow; with the
  // horizontal bar switched off, a page of fixed width could be cut off.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll_);

  auto* content = new QWidget(scroll_);
  content->setAutoFillBackground(true);
  content->setPalette(palette());
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(14, 12, 14, 12);
  v->setSpacing(10);
  v->addWidget(_header());
  v->addWidget(_valuation_boxes());
  // Creates plot_, so it has to run before the event filter is installed on the chart below.
  v->addWidget(_price_line());
  v->addWidget(_price_table(price_stats));
  v->addWidget(_overview());
  v->addWidget(_news());
  v->addStretch(1);
  // The page is handed over once its layout is filled; Qt requires the layout to be in place
  // before setWidget.
  scroll_->setWidget(content);
  // One line per wheel step over the whole area, the chart included.
  scroll_->viewport()->installEventFilter(this);
  // QCustomPlot takes wheel events itself, so without the filter the page would stop scrolling
  // while the pointer is over the chart.
  if (plot_) plot_->installEventFilter(this);
}

// Returning true ends the event here; whatever is not handled goes on to the base class and then
// to the watched widget.
bool CompanyInfoWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && (watched == scroll_->viewport() || watched == plot_)) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    // A usual wheel notch reports 120, so one notch is one step. Turning away from the user gives
    // +120, which lowers the bar's value and scrolls up; setValue keeps the result within the
    // bar's range.
    const int steps = wheel->angleDelta().y() / 120;
    QScrollBar* bar = scroll_->verticalScrollBar();
    bar->setValue(bar->value() - steps * bar->singleStep());
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* me = static_cast<QMouseEvent*>(event);
    // A widget without this property yields an invalid QVariant, so releases on anything but a
    // link label fall through.
    const QVariant url = watched->property("raon_url");
    if (me->button() == Qt::LeftButton && url.isValid()) {
      // The stored address is already percent-encoded, so it is parsed as such and not encoded a
      // second time. Strict mode makes a malformed address invalid, which is_web_url then refuses;
      // the click is still consumed.
      const QUrl target = QUrl::fromEncoded(url.toString().toUtf8(), QUrl::StrictMode);
      if (is_web_url(target)) QDesktopServices::openUrl(target);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

namespace {

// A label that opens `url` in the browser when clicked (the filter owner handles the click).
QLabel* link_label(const QString& text, const QString& url, QWidget* parent, QObject* filter, int size = 10) {
  auto* l = text_label(text, parent, size, false, LINK_COLOR);
  QFont f = l->font();
  f.setUnderline(true);
  l->setFont(f);
  l->setCursor(Qt::PointingHandCursor);
  // eventFilter looks the address up under exactly this name, so the two strings must change
  // together. The filter passed in must be the window, since the label has no click handling of
  // its own.
  l->setProperty("raon_url", url);
  l->installEventFilter(filter);
  return l;
}

QGroupBox* frame(const QString& title, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  box->setFont(ui::ui_font(10, true));
  return box;
}

}  // namespace

QWidget* CompanyInfoWindow::_header() {
  auto* w = new QWidget(this);
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  auto* row = new QHBoxLayout();
  row->addWidget(text_label(QStringLiteral("%1 (%2)").arg(q(name_), q(result_->code.text())), w, 15, true), 1);
  row->addWidget(link_label(QStringLiteral("인베스트닷컴에서 보기 ↗"), investing_search_url(name_), w, this));
  v->addLayout(row);
  QString sub = result_->code.is_krx() ? QStringLiteral("국내(KRX)") : QStringLiteral("해외");
  const std::string sector = fundamentals_.text("섹터");
  // The industry appears only together with a sector; a sector without an industry shows "-" after
  // the slash.
  if (!sector.empty()) sub += QStringLiteral("  ·  %1 / %2").arg(q(sector), q(or_dash(fundamentals_, "산업")));
  v->addWidget(text_label(sub, w, 10, false, ui::MUTED));
  return w;
}

QWidget* CompanyInfoWindow::_valuation_boxes() {
  auto* w = new QWidget(this);
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  struct Box {
    const char* label;
    const char* key;
  };
  const Box boxes[] = {{"PER", "PER"}, {"PBR", "PBR"}, {"배당수익률", "배당수익률"}, {"시가총액", "시가총액"}};
  // The judgement is chosen by position, so the order of the boxes is tied to the index tests
  // below: moving an entry would put a judgement under the wrong figure.
  for (size_t i = 0; i < std::size(boxes); ++i) {
    auto* box = new QFrame(w);
    box->setObjectName(QStringLiteral("valuation_box"));
    box->setFrameShape(QFrame::StyledPanel);
    box->setFrameShadow(QFrame::Raised);
    auto* bv = new QVBoxLayout(box);
    bv->setContentsMargins(8, 6, 8, 6);
    bv->setSpacing(2);
    // The box shows the record's ready-made text, while the judgement below uses the separate
    // numeric field; either can be missing without the other.
    const std::string value = or_dash(fundamentals_, boxes[i].key);
    bv->addWidget(text_label(QString::fromUtf8(boxes[i].label), box, 9, false, ui::MUTED));
    auto* value_label = text_label(q(value), box, 13, true);
    value_label->setObjectName(QStringLiteral("value"));
    bv->addWidget(value_label);
    std::optional<Judgement> j;
    if (i == 0) j = _judge_per(fundamentals_.PER값);
    if (i == 1) j = _judge_pbr(fundamentals_.PBR값);
    if (i == 2) j = _judge_div(fundamentals_.배당수익률값);
    // The fourth box, market value, has no judgement. The first three get the label even when it
    // is empty, so it can be found by its object name in each.
    if (i < 3) {
      auto* jl = text_label(j ? q(j->text) : QString(), box, 9, true, j ? j->color : nullptr);
      jl->setObjectName(QStringLiteral("judgement"));
      bv->addWidget(jl);
    }
    bv->addStretch(1);
    row->addWidget(box, 1);
  }
  v->addLayout(row);
  auto* note = text_label(
      QStringLiteral("※ 위 기준은 업종에 상관없이 적용한 일반적인 통념 기준입니다(성장주는 PER이 원래 높은 편이니 "
                     "참고만 하세요)."),
      w, 8, false, ui::MUTED);
  note->setWordWrap(true);
  v->addWidget(note);
  return w;
}

QWidget* CompanyInfoWindow::_price_line() {
  plot_ = new QCustomPlot(this);
  plot_->setObjectName(QStringLiteral("price_line"));
  plot_->setMinimumSize(PLOT_WIDTH_PX / 2, PLOT_HEIGHT_PX);
  plot_->setFixedHeight(PLOT_HEIGHT_PX);
  plot_->setBackground(ui::qcolor(ui::BG));

  // Pushes the axis area down to row 1, freeing row 0 for the title.
  plot_->plotLayout()->insertRow(0);
  auto* title = new QCPTextElement(plot_, QStringLiteral("최근 1년 주가 추이"), ui::ui_font(9));
  title->setTextColor(ui::qcolor(ui::MUTED));
  title->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
  plot_->plotLayout()->addElement(0, 0, title);

  auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
  ticker->setDateTimeFormat(QStringLiteral("yyyy-MM"));
  // The keys are midnights in UTC. Shown in local time, a zone west of UTC would label the first
  // of a month with the month before.
  ticker->setDateTimeSpec(Qt::UTC);
  plot_->xAxis->setTicker(ticker);
  plot_->yAxis->setTicker(QSharedPointer<GroupedPriceTicker>::create());
  for (QCPAxis* axis : {plot_->xAxis, plot_->yAxis}) axis->setTickLabelFont(ui::ui_font(7));
  plot_->xAxis->setTickLabelRotation(-20);

  const core::PriceTable& daily = result_->daily;
  // The test also prevents the unsigned subtraction from wrapping on a short history: 1000 bars
  // start at 748, 100 bars start at 0.
  const size_t from = daily.size() > ONE_YEAR_BARS ? daily.size() - ONE_YEAR_BARS : 0;
  QVector<double> keys, values;
  for (size_t i = from; i < daily.size(); ++i) {
    // A missing close is left out altogether, so the line joins its neighbours directly, and the
    // minimum, maximum and end points below see real prices only.
    if (std::isnan(daily.Close[i])) continue;
    // The date ticker expects seconds since the epoch, so 1970-01-02 becomes 86400.
    keys << static_cast<double>(std::chrono::sys_seconds(daily.dates[i]).time_since_epoch().count());
    values << daily.Close[i];
  }
  // With no price to draw, the min, max, front and back calls below would have nothing to read.
  // The chart stays empty and line_color_ keeps its empty string.
  if (values.isEmpty()) {
    plot_->replot();
    return plot_;
  }
  const double low = *std::min_element(values.begin(), values.end());
  const double high = *std::max_element(values.begin(), values.end());
  // Compares the last drawn close with the first; an unchanged price counts as a rise.
  const char* color = values.back() >= values.front() ? ui::DANGER : LINK_COLOR;
  line_color_ = QString::fromLatin1(color);

  QCPGraph* base = plot_->addGraph();
  // An invisible flat line at the lowest close. The shading is filled down to it rather than to
  // zero, which would lie far below the visible range. The final true tells the plot that the keys
  // are already sorted, so the daily table must be in ascending date order.
  base->setData(keys, QVector<double>(keys.size(), low), true);
  base->setPen(Qt::NoPen);
  QCPGraph* line = plot_->addGraph();
  line->setData(keys, values, true);
  QPen pen(ui::qcolor(color));
  pen.setWidthF(1.3);
  line->setPen(pen);
  QColor fill = ui::qcolor(color);
  fill.setAlphaF(0.08);
  line->setBrush(fill);
  line->setChannelFillGraph(base);

  plot_->xAxis->setRange(keys.front(), keys.back());
  // Leaves 5% of the span free above and below: closes from 100 to 200 give an axis from 95 to
  // 205. When all closes are equal the span is 0, and a margin of 1 keeps the range from
  // collapsing.
  const double pad = (high - low) * 0.05;
  plot_->yAxis->setRange(low - (pad > 0 ? pad : 1), high + (pad > 0 ? pad : 1));
  plot_->replot();
  return plot_;
}

QWidget* CompanyInfoWindow::_price_table(const core::InfoMap& stats) {
  auto* box = frame(QStringLiteral("시세현황 [%1]").arg(q(result_->date)), this);
  auto* grid = new QGridLayout(box);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(4);
  grid->setColumnStretch(1, 1);
  const core::StockCode& code = result_->code;
  int row = 0;
  // Appends one row and advances the shared counter, so the order of the calls is the order on
  // screen, and row ends up at the first free line for the note.
  auto add = [&](const QString& label, const std::string& value) {
    auto* l = text_label(label, box, 10, false, ui::MUTED);
    // At least 16 characters wide; a longer Korean label keeps its whole text.
    l->setMinimumWidth(QFontMetrics(l->font()).averageCharWidth() * 16);
    auto* v = text_label(q(value), box, 10, true);
    v->setWordWrap(true);
    v->setMaximumWidth(380);
    v->setObjectName(QStringLiteral("stat_value"));
    grid->addWidget(l, row, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(v, row, 1, Qt::AlignTop);
    ++row;
  };
  add(QStringLiteral("종가/전일대비/등락률"), fmt_p(code, stat(stats, "현재가")) + " / " +
                                                  fmt_p(code, stat(stats, "전일대비")) + " / " +
                                                  fmt_pct(stat(stats, "등락률")));
  add(QStringLiteral("52주 최고/최저"),
      fmt_p(code, stat(stats, "52주최고")) + " / " + fmt_p(code, stat(stats, "52주최저")));
  add(QStringLiteral("거래량"), grouped(stat(stats, "거래량")));
  add(QStringLiteral("거래대금"), fmt_amount(code, stat(stats, "거래대금")));
  add(QStringLiteral("수익률(1M/3M/6M/1Y)"),
      fmt_pct(stat(stats, "수익률_1M")) + " / " + fmt_pct(stat(stats, "수익률_3M")) + " / " +
          fmt_pct(stat(stats, "수익률_6M")) + " / " + fmt_pct(stat(stats, "수익률_1Y")));
  add(QStringLiteral("시가총액"), or_dash(fundamentals_, "시가총액"));
  // Left out entirely when unknown, unlike the rows around it, which show "-".
  if (!fundamentals_.text("발행주식수").empty()) add(QStringLiteral("발행주식수"), fundamentals_.text("발행주식수"));
  add(QStringLiteral("EPS"), or_dash(fundamentals_, "EPS"));
  // The foreign-holding rows need investor flow data; without it they are omitted. Both read the
  // last entry of their column and show "-" if that is NaN.
  if (flow_ && !flow_->empty()) {
    const double rate = last_of(flow_->외국인보유율);
    add(QStringLiteral("외국인 지분율"), std::isnan(rate) ? "-" : numfmt::format(rate, ".2f") + "%");
    add(QStringLiteral("외국인 보유주식수"), grouped(last_of(flow_->외국인보유주수), "주"));
  }
  const std::string per_cmp = fundamentals_.text("PER비교");
  if (!per_cmp.empty()) {
    // Keeps only the part before the first " / ", so "A / B" shows as "※ A". Without a separator
    // find returns npos and substr keeps the whole text.
    auto* note = text_label(q("※ " + per_cmp.substr(0, per_cmp.find(" / "))), box, 9, false, ui::MUTED);
    note->setWordWrap(true);
    note->setMaximumWidth(560);
    note->setObjectName(QStringLiteral("per_note"));
    grid->addWidget(note, row, 0, 1, 2);
  }
  return box;
}

QWidget* CompanyInfoWindow::_overview() {
  auto* box = frame(QStringLiteral("기업 개요"), this);
  auto* v = new QVBoxLayout(box);
  auto* desc = text_label(q(company_description(*result_)), box, 10);
  desc->setObjectName(QStringLiteral("description"));
  desc->setWordWrap(true);
  desc->setMaximumWidth(600);
  v->addWidget(desc);
  QStringList meta;
  std::string website;
  // The website is held back from the joined line so that it can become a clickable link below it.
  for (const auto& [k, val] : fundamentals_.메타) {
    if (k == "웹사이트") {
      website = val;
    } else {
      meta << q(k + " " + val);
    }
  }
  if (!meta.isEmpty()) {
    auto* m = text_label(meta.join(QStringLiteral(" · ")), box, 9, false, ui::MUTED);
    m->setWordWrap(true);
    v->addWidget(m);
  }
  if (!website.empty()) v->addWidget(link_label(q(website), q(website), box, this, 9));
  return box;
}

QWidget* CompanyInfoWindow::_news() {
  auto* box = frame(QStringLiteral("최근 뉴스"), this);
  auto* v = new QVBoxLayout(box);
  v->setSpacing(3);
  if (result_->news.empty()) {
    v->addWidget(text_label(QStringLiteral("뉴스를 가져오지 못했습니다."), box, 10, false, ui::MUTED));
    return box;
  }
  for (const core::NewsItem& item : result_->news) {
    // An item without an address keeps the link colour but gets no underline, hand cursor or
    // address property, so a click on it does nothing.
    QLabel* title = item.url.empty() ? text_label(q(item.title), box, 10, false, LINK_COLOR)
                                     : link_label(q(item.title), q(item.url), box, this);
    title->setObjectName(QStringLiteral("news_title"));
    title->setWordWrap(true);
    title->setMaximumWidth(560);
    v->addWidget(title);
    // Gathering the parts first puts the separator only between two that exist; with neither
    // source nor time, no line is added.
    QStringList bits;
    if (!item.source.empty()) bits << q(item.source);
    if (!item.datetime.empty()) bits << q(item.datetime);
    if (!bits.isEmpty()) v->addWidget(text_label(bits.join(QStringLiteral("  ·  ")), box, 8, false, ui::MUTED));
  }
  return box;
}

}  // namespace app
