/*
 * Lets the user pick an industry and lists its member stocks, which can be opened for analysis or
 * added to the watchlist. The constructor builds the widgets, shows the window and starts fetching
 * the industry list; its arrival fills the combo box and selects the first entry, and that index
 * change starts the first stock load. Fetches run through ui::run_async and come back to the _done
 * and _failed methods. Stock loads carry a serial number, so only the newest one may touch the
 * table. The table rows are the only store of the stocks: the double-click and the add button read
 * code and name back from columns 0 and 1.
 */
#include "analysis_screen/sector_browser_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <thread>

#include "analysis_screen/stock_popup_window.h"
#include "holdings/stock_lists.h"
#include "holdings_screen/stock_list_panel.h"
#include "platform/numfmt.h"
#include "platform/storage.h"
#include "ui_common/app_config.h"
#include "ui_common/error_box.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace app {
namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

QLabel* muted_label(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(ui::MUTED)));
  return l;
}

// Pixels, in the column order code, name, price, change. For the three other columns this is also
// the least width _stocks_done allows; the name column is stretched, so its own figure gives way
// to the space left over.
constexpr int COLUMN_WIDTHS[] = {80, 170, 100, 80};
constexpr int NAME_COLUMN = 1;

// The Korean sentence of a failed load: what could not be done, why in plain words, what to do.
QString failure_text(const QString& what_failed, const std::string& error, const QString& what_to_do) {
  // An empty reason drops its whole line, so the text then has two parts instead of three.
  const QString reason = ui::plain_reason(error);
  QString text = what_failed;
  if (!reason.isEmpty()) text += QStringLiteral("\n원인: %1").arg(reason);
  return text + QStringLiteral("\n") + what_to_do;
}

}  // namespace

// Must be created with new, because closing the window deletes it. The panel is held in a
// QPointer, which turns null if the panel is destroyed while this window is still open, hence the
// null checks before each reload.
SectorBrowserWindow::SectorBrowserWindow(QWidget* parent, StockListPanel* panel)
    : QWidget(parent, Qt::Window), watchlist_panel(panel) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("업종별 종목 찾기"));
  resize(560, 560);
  ui::centre_over(this, parent);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 10, 10, 10);
  v->setSpacing(6);

  auto* top = new QHBoxLayout();
  top->setSpacing(6);
  auto* pick = new QLabel(QStringLiteral("업종 선택:"), this);
  pick->setFont(ui::ui_font(10, true));
  top->addWidget(pick);
  sector_combo = new QComboBox(this);
  sector_combo->setEditable(false);
  // The width follows the 26-character minimum and not the longest industry name, so filling the
  // list does not push the status label aside.
  sector_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  sector_combo->setMinimumContentsLength(26);
  // currentIndexChanged also fires for changes made in code, which is how _sectors_done gets the
  // first industry loaded without calling load_sector itself.
  connect(sector_combo, &QComboBox::currentIndexChanged, this, ui::guarded("load_sector", [this] {
            sector_combo->setToolTip(sector_combo->currentText());  // a long name is whole here
            load_sector();
          }));
  // Choosing the same industry again after its load failed tries it again.
  connect(sector_combo, &QComboBox::activated, this, ui::guarded("reload_sector", [this](int i) {
            // Picking the entry that is already current emits activated but no
            // currentIndexChanged. For a new entry currentIndexChanged comes first, and
            // load_sector has by then reset shown_failed_ to -1, so the industry is not loaded
            // twice.
            if (i == shown_failed_) load_sector();
          }));
  top->addWidget(sector_combo);
  status_label = new QLabel(this);
  top->addWidget(status_label, 1);
  v->addLayout(top);
  _set_status(QStringLiteral("업종 목록 불러오는 중..."), ui::LOADING_COLOR);

  table = new QTreeWidget(this);
  table->setColumnCount(4);
  table->setHeaderLabels(
      {QStringLiteral("종목코드"), QStringLiteral("종목명"), QStringLiteral("현재가"), QStringLiteral("등락률")});
  table->setRootIsDecorated(false);
  table->setUniformRowHeights(true);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Otherwise the last column would also stretch and compete with the name column for the spare
  // width.
  table->header()->setStretchLastSection(false);
  for (int i = 0; i < 4; ++i) table->setColumnWidth(i, COLUMN_WIDTHS[i]);
  // The name takes the width the numbers leave; a name still too long is elided, whole in its tooltip.
  table->header()->setSectionResizeMode(NAME_COLUMN, QHeaderView::Stretch);
  table->setTextElideMode(Qt::ElideRight);
  table->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  table->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  connect(table, &QTreeWidget::itemDoubleClicked, this,
          ui::guarded("double_click", [this](QTreeWidgetItem* item, int) { _on_double_click(item); }));
  v->addWidget(table, 1);

  v->addWidget(muted_label(QStringLiteral("종목을 더블클릭하면 그 자리에서 바로 분석을 볼 수 있습니다."), this));
  v->addWidget(muted_label(QStringLiteral("여러 종목은 Ctrl(또는 Shift) 누른 채로 함께 선택하세요."), this));
  add_button = new QPushButton(QStringLiteral("선택 종목 관심종목에 추가"), this);
  connect(add_button, &QPushButton::clicked, this, ui::guarded("add_selected", [this] { add_selected(); }));
  v->addWidget(add_button, 0, Qt::AlignLeft);

  show();

  // Started last, when every widget the two callbacks write to exists.
  ui::run_async(
      this, [] { return sector_data::get_sector_list(); },
      [this](const std::vector<sector_data::Industry>& list) { _sectors_done(list); },
      [this](const std::string& error) { _sectors_failed(error); });
}

void SectorBrowserWindow::_set_status(const QString& text, const char* color) {
  status_label->setText(text);
  status_label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(color)));
}

// Keeps the combo box and the sectors vector parallel: entry i of the box is sectors[i], which
// load_sector relies on to turn the current index into an industry number.
void SectorBrowserWindow::_sectors_done(const std::vector<sector_data::Industry>& list) {
  sectors = list;
  {
    const QSignalBlocker quiet(sector_combo);  // the first choice is loaded once, below
    sector_combo->clear();
    for (const auto& [no, name] : sectors) sector_combo->addItem(q(name));
    // Adding the first item to an empty combo box makes it current by itself. Going back to -1
    // makes the setCurrentIndex(0) below a real change, so it emits the signal that loads the
    // industry.
    sector_combo->setCurrentIndex(-1);
  }
  _set_status(QString(), ui::MUTED);
  if (!sectors.empty()) sector_combo->setCurrentIndex(0);  // loads it
  Q_EMIT sectors_ended();
}

// Leaves the combo box empty, so nothing can be loaded from this window any more; the message
// therefore asks for it to be closed and opened again.
void SectorBrowserWindow::_sectors_failed(const std::string& message) {
  _set_status(QString(), ui::MUTED);
  ui::show_failure(this, QStringLiteral("업종 목록 조회 실패"),
                   failure_text(QStringLiteral("업종 정보를 가져오지 못했습니다."), message,
                                QStringLiteral("잠시 후 이 창을 닫고 '업종별 종목 찾기'를 다시 눌러 주세요.")),
                   message);
  Q_EMIT sectors_ended();
}

// Empties the table at once, so the rows of the previous industry never stand under the new name
// while the fetch runs. Does nothing when no industry is selected.
void SectorBrowserWindow::load_sector() {
  const int i = sector_combo->currentIndex();
  if (i < 0 || static_cast<size_t>(i) >= sectors.size()) return;
  const std::string no = sectors[static_cast<size_t>(i)].first;
  table->clear();
  shown_failed_ = -1;
  _set_status(QStringLiteral("종목 불러오는 중..."), ui::LOADING_COLOR);
  // Each load gets the next number and its callbacks carry it. If A is load 1 and B is chosen
  // before A returns, load_serial_ is 2 and A's answer, still carrying 1, is dropped whichever
  // arrives first.
  const quint64 load = ++load_serial_;
  ui::run_async(
      this, [no] { return sector_data::get_sector_stocks(no); },
      [this, load](const std::vector<sector_data::MemberStock>& stocks) { _stocks_done(load, stocks); },
      [this, load](const std::string& error) { _stocks_failed(load, error); });
}

void SectorBrowserWindow::_stocks_done(quint64 load, const std::vector<sector_data::MemberStock>& stocks) {
  if (load != load_serial_) {  // a later choice replaced this one
    // Emitted for a dropped load too, so a listener gets an answer for it as well.
    Q_EMIT stocks_ended(false);
    return;
  }
  table->clear();
  _set_status(QStringLiteral("%1개 종목").arg(stocks.size()), ui::MUTED);
  for (const auto& s : stocks) {
    const QString price = s.price ? q(numfmt::format(static_cast<double>(*s.price), ",.0f")) : QStringLiteral("-");
    // The change is already in percent, so the sign is only appended and nothing is multiplied by
    // 100. A missing price or change is shown as a dash, and a missing change keeps the default
    // text colour.
    const QString change = s.change ? q(numfmt::format(*s.change, "+.2f")) + QStringLiteral("%") : QStringLiteral("-");
    auto* item = new QTreeWidgetItem(QStringList{q(s.code), q(s.name), price, change});
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(NAME_COLUMN, item->text(NAME_COLUMN));
    if (s.change) item->setForeground(3, ui::change_brush(*s.change));
    // The tree takes ownership of the item here; table->clear() deletes it.
    table->addTopLevelItem(item);
  }
  // The code, price and change columns widen for a text their width would cut; never narrower.
  for (int c : {0, 2, 3}) {
    table->resizeColumnToContents(c);  // the widest of its texts and its heading
    // With a minimum of 100 for the price, contents needing 85 leave the column at 100 and
    // contents needing 120 widen it to 120. Measuring afresh for each industry also lets a column
    // shrink back to its minimum.
    table->setColumnWidth(c, std::max(COLUMN_WIDTHS[c], table->columnWidth(c)));
  }
  Q_EMIT stocks_ended(true);
}

// A failure of a replaced load stays silent, since its message would name the industry selected
// now and not the one that failed.
void SectorBrowserWindow::_stocks_failed(quint64 load, const std::string& message) {
  if (load != load_serial_) {
    Q_EMIT stocks_ended(false);
    return;
  }
  _set_status(QString(), ui::MUTED);
  // The load is the newest one, so the current index is still the industry it was for. Remembering
  // it lets the same entry be picked again for another try.
  shown_failed_ = sector_combo->currentIndex();
  ui::show_failure(
      this, QStringLiteral("종목 조회 실패"),
      failure_text(QStringLiteral("'%1' 업종의 종목을 가져오지 못했습니다.").arg(sector_combo->currentText()), message,
                   QStringLiteral("잠시 후 목록에서 이 업종을 다시 고르거나 다른 업종을 골라 주세요.")),
      message);
  Q_EMIT stocks_ended(true);
}

// Opens one stock only. With several rows selected it is the topmost of them; the double-clicked
// item counts only when nothing is selected.
void SectorBrowserWindow::_on_double_click(QTreeWidgetItem* item) {
  QList<QTreeWidgetItem*> picked = table->selectedItems();
  std::sort(picked.begin(), picked.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return table->indexOfTopLevelItem(a) < table->indexOfTopLevelItem(b);
  });
  QTreeWidgetItem* first = picked.isEmpty() ? item : picked.front();
  if (!first) return;
  new StockPopupWindow(this, first->text(0).toStdString(), first->text(1).toStdString());
}

// Appends the selected stocks in table order, one at a time, then reloads the watchlist panel if
// there is one.
void SectorBrowserWindow::add_selected() {
  QList<QTreeWidgetItem*> picked = table->selectedItems();
  if (picked.isEmpty()) {
    QMessageBox::warning(this, QStringLiteral("선택 필요"), QStringLiteral("추가할 종목을 선택해주세요."));
    return;
  }
  // selectedItems() promises no order, so the rows are sorted by their position in the table
  // before they are written.
  std::sort(picked.begin(), picked.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return table->indexOfTopLevelItem(a) < table->indexOfTopLevelItem(b);
  });
  int added = 0, skipped = 0;
  try {
    for (QTreeWidgetItem* it : picked) {
      // A false return is counted as a stock that is already on the list, which is what the
      // closing message says.
      if (holdings::_append_stock_csv(storage::watchlist_path(), it->text(0).toStdString(), it->text(1).toStdString()))
        ++added;
      else
        ++skipped;
    }
  } catch (const std::exception& e) {
    // Stocks appended before the exception are not taken back, so the panel is reloaded here too
    // and shows what was really added.
    if (watchlist_panel) watchlist_panel->load();
    ui::show_failure(this, QStringLiteral("관심종목 추가 실패"),
                     failure_text(QStringLiteral("선택한 종목을 관심종목에 모두 추가하지 못했습니다."), e.what(),
                                  QStringLiteral("관심종목 목록을 확인한 뒤 빠진 종목을 다시 추가해 주세요.")),
                     e.what());
    return;
  }
  if (watchlist_panel) watchlist_panel->load();
  QString text = QStringLiteral("%1개 종목을 관심종목에 추가했습니다.").arg(added);
  if (skipped > 0) text += QStringLiteral("\n(%1개는 이미 있어 건너뛰었습니다)").arg(skipped);
  QMessageBox::information(this, QStringLiteral("추가 완료"), text);
}

}  // namespace app
