/*
 * Builds the ETF window: a chart tab, and a details tab whose content is thrown away and rebuilt
 * whole at each change of state. For a Korean code the constructor shows a waiting text and starts
 * a worker, whose answer comes back to _details_done or _details_failed; both begin with
 * _reset_details and end with details_shown. A double-click in the holdings table starts a second
 * worker through _lookup_holding, which ends in lookup_ended whether a stock, nothing or an error
 * came back. The table pointers are set only while a successful answer is on display.
 */
#include "etf_screen/etf_detail_popup.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <thread>

#include "analysis_screen/chart_analysis_tab.h"
#include "analysis_screen/stock_popup_window.h"
#include "engine/price_data.h"
#include "engine/stock_search.h"
#include "platform/numfmt.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"
#include "ui_common/error_box.h"

namespace app {
namespace {

using etf_analysis::EtfDetail;
using etf_analysis::PeriodRow;
using etf_analysis::WeightRow;

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

constexpr const char* NO_INFO = "(정보 없음)";

// A table with headings only, `rows` rows high.
QTreeWidget* bare_table(QWidget* parent,
                        const std::vector<std::pair<const char*, std::pair<int, Qt::Alignment>>>& cols) {
  // The height is left open here: callers add their rows first and then call set_rows_high. The
  // widths are starting values that a caller may replace.
  auto* t = new QTreeWidget(parent);
  t->setRootIsDecorated(false);
  t->setUniformRowHeights(true);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setColumnCount(static_cast<int>(cols.size()));
  auto* head = new QTreeWidgetItem();
  for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
    head->setText(c, QString::fromUtf8(cols[static_cast<size_t>(c)].first));
    // The item's alignment is replaced as a whole, so the vertical flag has to be given along with
    // the horizontal one.
    head->setTextAlignment(c, cols[static_cast<size_t>(c)].second.second | Qt::AlignVCenter);
  }
  t->setHeaderItem(head);
  t->header()->setStretchLastSection(false);
  for (int c = 0; c < static_cast<int>(cols.size()); ++c)
    t->setColumnWidth(c, cols[static_cast<size_t>(c)].second.first);
  return t;
}

// `align` needs at least one entry per cell, since the index is not checked. The tree owns the new
// row.
void add_row(QTreeWidget* t, const QStringList& cells, const std::vector<Qt::Alignment>& align) {
  auto* row = new QTreeWidgetItem();
  for (int c = 0; c < cells.size(); ++c) {
    row->setText(c, cells[c]);
    row->setTextAlignment(c, align[static_cast<size_t>(c)] | Qt::AlignVCenter);
  }
  t->addTopLevelItem(row);
}

// Fixes the height to the heading and `rows` rows.
void set_rows_high(QTreeWidget* t, int rows) {
  // A row's real height can only be asked once a row exists; without one the font height plus 6 is
  // used. With a 24-pixel heading, rows of 20, a frame of 1 and `rows` 10, the table becomes 24 +
  // 200 + 2 = 226 high.
  int row_height = t->topLevelItemCount() > 0 ? t->sizeHintForRow(0) : -1;
  if (row_height <= 0) row_height = QFontMetrics(t->font()).height() + 6;
  t->setFixedHeight(t->header()->sizeHint().height() + rows * row_height + 2 * t->frameWidth());
}

QString heading_style(const char* color) {
  return QStringLiteral("color: %1;").arg(QString::fromLatin1(color));
}

// "YYYY-MM-DD" of an eight-character date, by characters.
std::optional<QString> dashed_date(const std::string& text) {
  // Counted in UTF-32 so that one character is one element, whatever its length in UTF-8.
  // "20240315" gives "2024-03-15"; any other length gives nothing, and whether the characters are
  // digits is not checked.
  const std::u32string chars = QString::fromStdString(text).toStdU32String();
  if (chars.size() != 8) return std::nullopt;
  auto part = [&](size_t from, size_t n) { return QString::fromStdU32String(chars.substr(from, n)); };
  return part(0, 4) + "-" + part(4, 2) + "-" + part(6, 2);
}

}  // namespace

// These labels are also the keys _period_table passes to PeriodRow::at, so a label changed here
// alone no longer finds its values.
const std::array<const char*, 9> ETFDetailPopup::PERIOD_COLS = {"기준", "1개월", "3개월",    "6개월",   "1년",
                                                                "3년",  "5년",   "연초이후", "상장이후"};

ETFDetailPopup::ETFDetailPopup(QWidget* parent, const std::string& code_, const std::string& name_)
    : QWidget(parent, Qt::Window), code(code_), name(name_) {
  // Closing destroys the window, so whoever opens it need not keep or delete the pointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(q(name) + "(" + q(code) + ") ETF 분석");
  resize(1180, 720);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  notebook = new QTabWidget(this);
  layout->addWidget(notebook);

  chart_tab = new ChartAnalysisTab(notebook, /*hide_search=*/true);
  notebook->addTab(chart_tab, QStringLiteral("차트/종목분석"));

  details_tab = new QScrollArea(notebook);
  details_tab->setWidgetResizable(true);
  details_tab->setFrameShape(QFrame::NoFrame);
  notebook->addTab(details_tab, QStringLiteral("ETF 상세정보(구성종목·비중)"));

  QWidget* body = _reset_details();
  // Only a KRX code starts a worker. The other branch puts up its final notice at once and emits
  // no details_shown.
  if (core::is_krx_code(code)) {
    _add_label(body, QStringLiteral("FunETF에서 ETF 상세정보를 불러오는 중..."), ui::ui_font(11), ui::LOADING_COLOR);
    static_cast<QVBoxLayout*>(body->layout())->addStretch(1);
    // The worker gets its own copy of the code, so it never reads a member of a window that may be
    // closed while the load runs.
    ui::run_async(
        this, [code = code] { return etf_analysis::get_domestic_etf_detail(code); },
        [this](const auto& detail) { _details_done(detail); },
        [this](const std::string& error) { _details_failed(error); });
  } else {
    _add_label(body,
               QStringLiteral("해외 ETF는 아직 구성종목·비중 정보를 지원하지 않습니다.\n"
                              "(FunETF 해외 ETF 상세페이지에 종목코드만으로 접근하는 방법을 찾지 못했습니다)"),
               ui::ui_font(11), ui::MUTED);
    static_cast<QVBoxLayout*>(body->layout())->addStretch(1);
  }

  show();
  raise();
  // The chart tab receives the fund last, when both tabs are in place and the window is showing.
  chart_tab->_pick_stock(code, name);
}

QWidget* ETFDetailPopup::_reset_details() {
  // The old tables die with the old body, so their pointers are cleared first. A body pointer from
  // an earlier call is dead after this one too.
  holdings_table = sectors_table = countries_table = period_table = nullptr;
  details_body = new QWidget();
  // The layout has to be installed before setWidget for the scroll area to show the content. It is
  // a QVBoxLayout, which the static_casts in the callers rely on.
  auto* v = new QVBoxLayout(details_body);
  v->setContentsMargins(16, 16, 16, 16);
  v->setSpacing(8);
  details_tab->setWidget(details_body);  // deletes the previous content
  return details_body;
}

QLabel* ETFDetailPopup::_add_label(QWidget* body, const QString& text, const QFont& font, const char* color) {
  auto* l = new QLabel(text, body);
  l->setFont(font);
  l->setWordWrap(true);
  // Plain text keeps fetched names and error messages from being read as markup.
  l->setTextFormat(Qt::PlainText);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A null colour leaves the label in the palette's text colour.
  if (color) l->setStyleSheet(heading_style(color));
  body->layout()->addWidget(l);
  return l;
}

// The label carries the short reason, the tooltip the complete error text.
void ETFDetailPopup::_details_failed(const std::string& error) {
  QWidget* body = _reset_details();
  _add_label(body,
             QStringLiteral("ETF 상세정보를 불러오지 못했습니다: ") + ui::plain_reason(error) +
                 QStringLiteral("\n창을 닫았다가 잠시 후 다시 열어 주세요."),
             ui::ui_font(11), ui::MUTED)
      ->setToolTip(q(error));
  static_cast<QVBoxLayout*>(body->layout())->addStretch(1);
  Q_EMIT details_shown();
}

void ETFDetailPopup::_details_done(const std::optional<EtfDetail>& detail) {
  QWidget* body = _reset_details();
  auto* v = static_cast<QVBoxLayout*>(body->layout());
  // An empty answer means the load worked but found no page; errors go to _details_failed instead.
  if (!detail) {
    _add_label(body,
               QStringLiteral("FunETF에서 이 종목의 상세페이지를 찾지 못했습니다(ETF가 아니거나 상장폐지된 코드일 수 "
                              "있습니다)."),
               ui::ui_font(11), ui::MUTED);
    v->addStretch(1);
    Q_EMIT details_shown();
    return;
  }
  const EtfDetail& d = *detail;

  _add_label(body, q(d.name.value_or("")) + "  ·  운용사: " + q(d.manager.value_or("-")), ui::ui_font(13, true),
             nullptr);

  QString facts = d.nav_eok_won
                      ? QStringLiteral("순자산(운용금액) ") + q(numfmt::format(*d.nav_eok_won, ",.0f")) + "억원"
                      : QStringLiteral("순자산(운용금액) 정보 없음");
  // A listing date that dashed_date does not accept is left out, and the net assets stand alone.
  if (d.listed_date)
    if (auto date = dashed_date(*d.listed_date)) facts += QStringLiteral("   ·   상장일 ") + *date;
  _add_label(body, facts, ui::ui_font(11, true), ui::ACCENT);

  if (d.fee_desc) _add_label(body, q(*d.fee_desc), ui::ui_font(10), ui::MUTED);

  auto* columns = new QHBoxLayout();
  columns->setSpacing(16);
  auto heading = [](QWidget* parent, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setFont(ui::ui_font(11, true));
    return l;
  };

  auto* left = new QVBoxLayout();
  left->addWidget(heading(body, "구성종목 비중 TOP 10 (더블클릭하면 그 종목 분석)"));
  // The 10 is the visible height, not a limit: _weight_table adds every row it is given, and a
  // longer list scrolls.
  holdings_table = _weight_table(body, d.holdings, 10, /*open_on_double_click=*/true);
  left->addWidget(holdings_table);
  left->addWidget(heading(body, "업종별 비중 TOP 10"));
  sectors_table = _weight_table(body, d.sectors, 10, false);
  left->addWidget(sectors_table);
  left->addStretch(1);
  columns->addLayout(left, 1);

  auto* right_box = new QWidget(body);
  right_box->setFixedWidth(340);
  auto* right = new QVBoxLayout(right_box);
  right->setContentsMargins(0, 0, 0, 0);
  right->addWidget(heading(right_box, "국가별 비중"));
  countries_table = _weight_table(right_box, d.countries, 6, false);
  right->addWidget(countries_table);
  right->addWidget(heading(right_box, "기간별 수익률(%)"));
  // Built before the box gets its final width, because _period_table stores the width it needs as
  // its minimum: 412 widens the box to 412, 250 leaves it at 340.
  period_table = _period_table(right_box, d.period_returns);
  right->addWidget(period_table);
  // Long basis names get the room they need rather than an elided heading.
  right_box->setFixedWidth(std::max(340, period_table->minimumWidth()));
  right->addStretch(1);
  columns->addWidget(right_box, 0, Qt::AlignTop);
  v->addLayout(columns);

  _add_label(body,
             QStringLiteral("※ 위 수치는 FunETF의 공개 ETF 페이지에서 가져온 것으로, 다른 탭의 실시간 시세와 기준일이 "
                            "다를 수 있습니다."),
             ui::ui_font(10), ui::MUTED);
  v->addStretch(1);
  Q_EMIT details_shown();
}

QTreeWidget* ETFDetailPopup::_weight_table(QWidget* parent, const std::vector<WeightRow>& rows, int height_rows,
                                           bool open_on_double_click) {
  QTreeWidget* t = bare_table(parent, {{"이름", {180, Qt::AlignLeft}}, {"비중(%)", {80, Qt::AlignRight}}});
  // The name takes what the weight leaves: no empty half beside a cut name.
  t->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  t->header()->setSectionResizeMode(1, QHeaderView::Fixed);
  t->header()->setStretchLastSection(false);
  const std::vector<Qt::Alignment> align = {Qt::AlignLeft, Qt::AlignRight};
  // The placeholder row gets no double-click handler, so its text can't be looked up as a stock
  // name.
  if (rows.empty()) {
    add_row(t, {QString::fromUtf8(NO_INFO), QString()}, align);
  } else {
    for (const WeightRow& r : rows) {
      add_row(t,
              {q(r.name), std::isfinite(r.weight_pct) ? q(numfmt::format(r.weight_pct, ".2f")) : QStringLiteral("-")},
              align);
      t->topLevelItem(t->topLevelItemCount() - 1)->setToolTip(0, q(r.name));
    }
    // A double-click on either column looks up the text of column 0, which is the full name even
    // where the display cuts it.
    if (open_on_double_click)
      connect(t, &QTreeWidget::itemDoubleClicked, this, ui::guarded("holding", [this](QTreeWidgetItem* item, int) {
                if (item) _lookup_holding(item->text(0).toStdString());
              }));
  }
  set_rows_high(t, height_rows);
  return t;
}

QTreeWidget* ETFDetailPopup::_period_table(QWidget* parent, const std::vector<PeriodRow>& rows) {
  // Periods run down, one column per basis: eight periods fit the column's width, nine columns did not.
  std::vector<std::pair<const char*, std::pair<int, Qt::Alignment>>> cols{{"기간", {70, Qt::AlignLeft}}};
  std::vector<Qt::Alignment> align{Qt::AlignLeft};
  // Without rows one basis column still remains, to carry the NO_INFO heading.
  const size_t bases = std::max<size_t>(1, rows.size());
  for (size_t i = 0; i < bases; ++i) {
    cols.push_back({"", {80, Qt::AlignRight}});
    align.push_back(Qt::AlignRight);
  }
  QTreeWidget* t = bare_table(parent, cols);
  // Scroll bars can stay off because the height is fixed to all the rows and the minimum width
  // covers all the columns.
  t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (size_t i = 0; i < rows.size(); ++i) {
    const QString basis = q(rows[i].basis);
    t->headerItem()->setText(static_cast<int>(i + 1), basis);
    t->headerItem()->setToolTip(static_cast<int>(i + 1), basis);
  }
  if (rows.empty()) t->headerItem()->setText(1, QString::fromUtf8(NO_INFO));
  // Starts at 1 because entry 0 is the label of the basis itself, which leaves eight rows.
  for (size_t p = 1; p < PERIOD_COLS.size(); ++p) {
    QStringList cells{QString::fromUtf8(PERIOD_COLS[p])};
    std::vector<std::optional<double>> values;
    for (const PeriodRow& r : rows) {
      const auto value = r.at(PERIOD_COLS[p]);
      // Keeps one entry per basis even when the value is missing or not finite, so that entry i
      // always belongs to column i + 1. Such a cell shows "-" and gets no colour.
      values.push_back(value && std::isfinite(*value) ? value : std::nullopt);
      cells << (values.back() ? q(numfmt::format(*values.back(), ".1f")) : QStringLiteral("-"));
    }
    if (rows.empty()) cells << QString();
    add_row(t, cells, align);
    QTreeWidgetItem* row = t->topLevelItem(t->topLevelItemCount() - 1);
    // The brush is chosen from the unrounded value: 0.04 is printed with one decimal but coloured
    // as 0.04.
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i]) row->setForeground(static_cast<int>(i + 1), ui::change_brush(*values[i]));
  }
  set_rows_high(t, static_cast<int>(PERIOD_COLS.size()) - 1);
  // Each column as wide as its heading and values need, whole; the last takes what is left.
  const int pad = 2 * t->style()->pixelMetric(QStyle::PM_HeaderMargin) + 12;
  const QFontMetrics head(t->header()->font()), body(t->font());
  int need = 2 * t->frameWidth();
  for (int c = 0; c < t->columnCount(); ++c) {
    // With a pad of 20, a heading 90 wide over values up to 38 gives 110; a widest text of 30
    // gives 50, which is raised to the minimum of 70.
    int w = head.horizontalAdvance(t->headerItem()->text(c));
    for (int r = 0; r < t->topLevelItemCount(); ++r) w = std::max(w, body.horizontalAdvance(t->topLevelItem(r)->text(c)));
    t->setColumnWidth(c, std::max(w + pad, c == 0 ? 60 : 70));
    // Reads the width back, so the sum holds what the header really applied.
    need += t->columnWidth(c);
  }
  // Turned on only after the widths are summed; earlier, the last column would report its
  // stretched width.
  t->header()->setStretchLastSection(true);
  t->setMinimumWidth(need);
  return t;
}

// Searches by name, the only identification the table row holds. The callbacks keep copies because
// the reference ends with this call.
void ETFDetailPopup::_lookup_holding(const std::string& holding) {
  ui::run_async(
      this, [holding] { return core::search_stock_by_name(holding); },
      [this, holding](const std::vector<std::pair<std::string, std::string>>& matches) {
        _lookup_done(holding, matches);
      },
      [this, holding](const std::string& error) { _lookup_failed(holding, error); });
}

void ETFDetailPopup::_lookup_done(const std::string& holding,
                                  const std::vector<std::pair<std::string, std::string>>& matches) {
  // The message box blocks until it is dismissed, so lookup_ended follows the user's answer. With
  // several matches only the first is opened.
  if (matches.empty()) {
    QMessageBox::information(this, QStringLiteral("안내"),
                             "'" + q(holding) + QStringLiteral("'에 대한 종목 코드를 찾지 못했습니다."));
  } else {
    new StockPopupWindow(this, matches.front().first, matches.front().second);
  }
  Q_EMIT lookup_ended();
}

void ETFDetailPopup::_lookup_failed(const std::string& holding, const std::string& error) {
  ui::show_failure(this, QStringLiteral("조회 실패"),
                   "'" + q(holding) + "' 종목 조회 중 오류: " + ui::plain_reason(error) +
                       QStringLiteral("\n잠시 후 다시 시도해 주세요."),
                   error);
  Q_EMIT lookup_ended();
}

}  // namespace app
