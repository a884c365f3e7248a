/*
 * Builds a tab that ranks Korean and overseas ETFs one after the other and opens a detail window
 * for a selected row. A run disables the button, fetches the domestic list, shows it, and only
 * then starts the overseas screening, whose progress calls drive the bar and the status text.
 * Success of the second step or failure of either one enables the button again and emits
 * run_ended. Table rows are matched to the stored result vectors by position, so a vector and its
 * table must be replaced together.
 */
#include "etf_screen/etf_analysis_tab.h"

#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "engine/price_data.h"
#include "etf_screen/etf_detail_popup.h"
#include "platform/numfmt.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"
#include "ui_common/error_box.h"

namespace app {
namespace {

using etf_analysis::RankingEntry;

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// Sets the minimum height of a table, not how many rows it may hold; longer lists scroll.
constexpr int TABLE_ROWS = 18;

}  // namespace

// The order matters beyond display: _fill_table writes its cells by position, puts the tooltip on
// column 2 and the colour on column 3, and _make_table stretches column 2. Moving or adding a
// column means changing those places too.
const std::array<ETFAnalysisTab::Column, 5> ETFAnalysisTab::COLS = {{
    {"rank", "순위", 50, Qt::AlignHCenter},
    {"code", "코드/티커", 90, Qt::AlignHCenter},
    {"name", "이름", 220, Qt::AlignLeft},
    {"return", "수익률(%)", 90, Qt::AlignRight},
    {"price", "현재가", 110, Qt::AlignRight},
}};

ETFAnalysisTab::ETFAnalysisTab(QWidget* parent) : QWidget(parent) {
  _build_ui();
}

void ETFAnalysisTab::_build_ui() {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(16, 16, 16, 16);
  v->setSpacing(8);

  auto* title = new QLabel(QStringLiteral("ETF 분석 (국내·해외 각 최근 1년 수익률 상위 50)"), this);
  title->setFont(ui::ui_font(13, true));
  v->addWidget(title);

  auto* button_row = new QHBoxLayout();
  run_button = new QPushButton(QStringLiteral("지금 분석 실행"), this);
  connect(run_button, &QPushButton::clicked, this, ui::guarded("run_analysis", [this] { run_analysis(); }));
  button_row->addWidget(run_button);
  button_row->addStretch(1);
  v->addLayout(button_row);

  auto* progress_row = new QHBoxLayout();
  progress = new QProgressBar(this);
  progress->setRange(0, 100);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress_row->addWidget(progress, 1);
  status_label = new QLabel(this);
  status_label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(ui::MUTED)));
  status_label->setMinimumWidth(280);
  progress_row->addWidget(status_label);
  v->addLayout(progress_row);

  note_label = new QLabel(
      QStringLiteral(
          "· 국내 ETF는 국내 ETF 시세표에 실린 수익률 수치로 바로 정렬합니다.\n"
          "· 해외 ETF는 후보 약 300개의 일별 시세로 최근 1년 수익률을 새로 계산하므로 수십 초에서 1~2분 정도 "
          "걸릴 수 있습니다.\n"
          "· 레버리지·인버스 ETF는 수익률이 극단적으로 보일 수 있으니, 투자 전에 상품 구조를 꼭 확인하세요.\n"
          "· 표의 행을 클릭하면 차트·신호·구성종목·비중·기간별 수익률을 보여주는 ETF 창이 열립니다"
          "(구성종목은 국내 ETF만)."),
      this);
  note_label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(ui::MUTED)));
  note_label->setWordWrap(true);
  v->addWidget(note_label);

  inner_tabs = new QTabWidget(this);
  domestic_table = _make_table(inner_tabs);
  overseas_table = _make_table(inner_tabs);
  inner_tabs->addTab(domestic_table, QStringLiteral("국내 TOP 50"));
  inner_tabs->addTab(overseas_table, QStringLiteral("해외 TOP 50"));
  v->addWidget(inner_tabs, 1);

  // The lambda names the member and not a copy, so a selection reads the results of the latest run
  // although the connection is made once, before any results exist.
  connect(domestic_table, &QTreeWidget::itemSelectionChanged, this,
          ui::guarded("domestic row", [this] { _on_selection(domestic_table, domestic_results); }));
  connect(overseas_table, &QTreeWidget::itemSelectionChanged, this,
          ui::guarded("overseas row", [this] { _on_selection(overseas_table, overseas_results); }));
}

QTreeWidget* ETFAnalysisTab::_make_table(QWidget* parent) {
  auto* t = new QTreeWidget(parent);
  t->setRootIsDecorated(false);
  t->setUniformRowHeights(true);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  t->viewport()->setCursor(Qt::PointingHandCursor);
  t->setColumnCount(static_cast<int>(COLS.size()));
  auto* head = new QTreeWidgetItem();
  for (int c = 0; c < static_cast<int>(COLS.size()); ++c) {
    head->setText(c, QString::fromUtf8(COLS[c].heading));
    head->setTextAlignment(c, COLS[c].align | Qt::AlignVCenter);
  }
  t->setHeaderItem(head);
  // Qt would otherwise stretch the last column, the price, and it would compete with the name
  // column for the free width.
  t->header()->setStretchLastSection(false);
  for (int c = 0; c < static_cast<int>(COLS.size()); ++c) t->setColumnWidth(c, COLS[c].width);
  // The name takes the room the numbers leave; a name still too long is elided, whole in its tooltip.
  t->header()->setMinimumSectionSize(40);
  t->header()->setSectionResizeMode(2, QHeaderView::Stretch);
  // An estimate, as no row exists yet to measure. A font height of 16 gives 22 pixels a row and
  // 396 for 18 rows, to which the header and both frame edges are added.
  const int row_height = QFontMetrics(t->font()).height() + 6;
  t->setMinimumHeight(t->header()->sizeHint().height() + TABLE_ROWS * row_height + 2 * t->frameWidth());
  return t;
}

// The label and the listeners of status_changed get the same text, so status changes should go
// through here and not straight to the label.
void ETFAnalysisTab::_set_status(const QString& text) {
  status_label->setText(text);
  Q_EMIT status_changed(text);
}

// The range is set first because QProgressBar ignores a value outside its current range. A maximum
// above 0 also ends the moving, indeterminate display.
void ETFAnalysisTab::_set_measured(int maximum, int value) {
  progress->setRange(0, maximum);
  progress->setValue(value);
}

// The button stays disabled across both steps, so a click cannot start a second run in the middle
// of one. Every path out must therefore end in _overseas_done or _analysis_failed, which enable it
// again.
void ETFAnalysisTab::run_analysis() {
  run_button->setEnabled(false);
  progress->setRange(0, 0);  // moving, indeterminate
  _set_status(QStringLiteral("국내 ETF 수익률을 불러오는 중..."));
  // The domestic ranking first; the overseas screening starts once it is shown.
  ui::run_async(
      this, [] { return etf_analysis::get_domestic_top(TOP_N); },
      [this](std::vector<RankingEntry> domestic) {
        // Runs before the screening starts, so that its reset of the bar to 0 cannot overwrite
        // progress already reported.
        _domestic_done(std::move(domestic));
        // The screening may still be running when the tab is destroyed. A QPointer turns null at
        // that moment, whereas a captured this would dangle.
        QPointer<ETFAnalysisTab> self(this);
        ui::run_async(
            this,
            [self] {
              return etf_analysis::screen_overseas_top(
                  TOP_N, [self](std::size_t finished, std::size_t total, const std::vector<RankingEntry>&) {
                    // Progress arrives on the thread that runs the screening, where widgets must
                    // not be touched, so only the two counts are copied and handed to the UI. The
                    // entries found so far are ignored; the overseas table is filled once, at the
                    // end.
                    ui::post_to_ui(self, [self, finished, total] { self->_overseas_progress(finished, total); });
                  });
            },
            [this](std::vector<RankingEntry> overseas) { _overseas_done(std::move(overseas)); },
            [this](const std::string& error) {
              // A failure here leaves the new domestic ranking on display, while the overseas
              // table keeps whatever it showed before.
              _analysis_failed(QStringLiteral("해외 ETF 조회 실패: ") + QString::fromStdString(error));
            });
      },
      [this](const std::string& error) {
        _analysis_failed(QStringLiteral("국내 ETF 조회 실패: ") + QString::fromStdString(error));
      });
}

void ETFAnalysisTab::_domestic_done(std::vector<RankingEntry> entries) {
  domestic_results = std::move(entries);
  _fill_table(domestic_table, domestic_results);
  // The real number of candidates is not known yet, so an expected count scales the bar until the
  // first progress call brings the true total.
  _set_measured(OVERSEAS_EXPECTED, 0);
  _set_status(QStringLiteral("해외 ETF 후보 %1개 수익률 계산 중... 0/%1").arg(OVERSEAS_EXPECTED));
}

void ETFAnalysisTab::_overseas_progress(std::size_t finished, std::size_t total) {
  _set_measured(static_cast<int>(total), static_cast<int>(finished));
  _set_status(QStringLiteral("해외 ETF 후보 수익률 계산 중... %1/%2").arg(finished).arg(total));
}

void ETFAnalysisTab::_overseas_done(std::vector<RankingEntry> entries) {
  overseas_results = std::move(entries);
  _fill_table(overseas_table, overseas_results);
  run_button->setEnabled(true);
  // A maximum of 0 means the indeterminate display, in which the bar cannot show as full, so a
  // real range is put in place before the value is set to the maximum.
  if (progress->maximum() == 0) progress->setRange(0, OVERSEAS_EXPECTED);
  progress->setValue(progress->maximum());
  _set_status(QStringLiteral("완료"));
  Q_EMIT run_ended(true);
}

void ETFAnalysisTab::_analysis_failed(const QString& message) {
  // The button, bar and status are restored before the message is shown, so the tab is already
  // back in its idle state by then. The listeners of run_ended hear of the failure after that call
  // returns.
  run_button->setEnabled(true);
  _set_measured(OVERSEAS_EXPECTED, 0);
  _set_status(QString());
  ui::show_failure(this, QStringLiteral("ETF 분석 실패"),
                   ui::plain_reason(message.toStdString()) + QStringLiteral("\n잠시 후 다시 실행해 주세요."),
                   message.toStdString());
  Q_EMIT run_ended(false);
}

// Adds one row per entry in the given order and does no sorting: the rank is simply the position,
// counted from 1. _on_selection relies on this to get from a row back to its entry. An empty
// vector leaves an empty table.
void ETFAnalysisTab::_fill_table(QTreeWidget* table, const std::vector<RankingEntry>& entries) {
  // Refilling must not open windows for the rows that come and go.
  const QSignalBlocker quiet(table);
  table->clear();
  int rank = 1;
  for (const RankingEntry& e : entries) {
    auto* row = new QTreeWidgetItem();
    const QString cells[5] = {QString::number(rank++), q(e.code), q(e.name), q(numfmt::format(e.return_pct, ".2f")),
                              q(core::format_price(e.code, e.price))};
    for (int c = 0; c < 5; ++c) {
      row->setText(c, cells[c]);
      row->setTextAlignment(c, COLS[static_cast<size_t>(c)].align | Qt::AlignVCenter);
    }
    row->setToolTip(2, cells[2]);
    row->setForeground(3, ui::change_brush(e.return_pct));
    table->addTopLevelItem(row);
  }
}

// Reacts to a change of selection, so moving with the arrow keys opens a window as well, while
// clicking the row already selected does not.
void ETFAnalysisTab::_on_selection(QTreeWidget* table, const std::vector<RankingEntry>& entries) {
  const QList<QTreeWidgetItem*> selected = table->selectedItems();
  // Clearing a selection also emits the signal, and then there is no row to open.
  if (selected.isEmpty()) return;
  const int row = table->indexOfTopLevelItem(selected.front());
  // The row number serves as index into entries, which holds as long as the table stays unsorted
  // and was filled from this same vector. The check prevents reading past the end if the two ever
  // differ.
  if (row < 0 || static_cast<std::size_t>(row) >= entries.size()) return;
  const RankingEntry& e = entries[static_cast<std::size_t>(row)];
  // No pointer is kept here, so each new selection creates another window and does not reuse an
  // earlier one.
  new ETFDetailPopup(window(), e.code, e.name);
}

}  // namespace app
