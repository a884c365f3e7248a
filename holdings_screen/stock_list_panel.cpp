/*
 * Shows one CSV stock list as a table and carries the user's changes to its file. Adding a stock
 * appends to the file and then to the table; removing and saving rewrite the file from the table;
 * an account import changes the file and then reads the table back from it. The table widget holds
 * the panel's only copy of the rows, and items() reads them out of it. A failed load leaves its
 * reason in load_error_, and _write_table refuses to write while one is there. The import fetches
 * in the background and comes back through _import_done or _import_failed.
 */
#include "holdings_screen/stock_list_panel.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <set>
#include <thread>
#include <utility>

#include "brokerage/toss_api.h"
#include "brokerage_screen/toss_setup_dialog.h"
#include "platform/storage.h"
#include "ui_common/app_config.h"
#include "ui_common/stock_search_box.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace app {
namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// A member of a brokerage item as text: strings as they stand, anything else (missing, null,
// numbers) as nothing.
std::string text_member(const nlohmann::ordered_json& item, const char* key) {
  if (!item.is_object()) return {};
  auto it = item.find(key);
  // get<std::string>() throws on a number or null, so such a member becomes an empty text here;
  // _import_done then skips the item if it was the symbol.
  if (it == item.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The height of one row as the view draws it, measured on a sample row.
int row_height(QTreeWidget* t) {
  // The view can only give a size hint for a row it has, so a sample row with a Hangul syllable
  // and a digit goes in for the measurement. The font height is the lower limit.
  auto* probe = new QTreeWidgetItem(QStringList{QStringLiteral("가0")});
  t->addTopLevelItem(probe);
  const int h = std::max(t->sizeHintForRow(0), QFontMetrics(t->font()).height());
  // Deleting a QTreeWidgetItem also takes it out of its tree, so the table is empty again.
  delete probe;
  return h;
}

}  // namespace

StockListPanel::StockListPanel(QWidget* parent, const QString& title_text, std::filesystem::path path, int height,
                               bool show_toss_import)
    : QWidget(parent), title(title_text), csv_path(std::move(path)) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);

  title_label = new QLabel(title, this);
  title_label->setFont(ui::ui_font(11, true));
  v->addWidget(title_label);

  // Without the import, toss_button stays null.
  if (show_toss_import) {
    toss_button = new QPushButton(QStringLiteral("토스 계좌에서 가져오기"), this);
    connect(toss_button, &QPushButton::clicked, this,
            ui::guarded("_import_from_toss", [this] { _import_from_toss(); }));
    v->addWidget(toss_button);
  }

  table = new QTreeWidget(this);
  table->setColumnCount(2);
  table->setHeaderLabels({QStringLiteral("종목코드"), QStringLiteral("종목명")});
  table->setRootIsDecorated(false);
  table->setUniformRowHeights(true);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table->header()->setStretchLastSection(false);
  table->header()->setSectionsMovable(false);
  table->setColumnWidth(0, 90);
  table->setColumnWidth(1, 150);
  const int row_h = row_height(table);
  // Header, rows and the frame at top and bottom. With a header of 24, rows of 20, height 11 and a
  // frame of 1 this is 24 + 220 + 2 = 246 pixels. A height of 0 or less still leaves one row.
  table->setFixedHeight(table->header()->sizeHint().height() + row_h * std::max(1, height) + 2 * table->frameWidth());
  v->addWidget(table);

  auto* search_row = new QHBoxLayout();
  search_row->setSpacing(4);
  search_box = new ui::StockSearchBox({.button = QStringLiteral("검색해서 추가"),
                                       .searching = QStringLiteral("검색 중..."),
                                       .choose = QStringLiteral("%1건 찾음 — 아래에서 선택하세요"),
                                       .entry_chars = 16,
                                       .entry_point_size = 0,
                                       .spacing = 4},
                                      this);
  // Shortcuts to the search box's own widgets; add_stock clears the entry and hides the
  // suggestions through them.
  entry = search_box->entry;
  search_button = search_box->button;
  suggestions = search_box->suggestions;
  // A picked stock goes straight to add_stock and so into the file, without a press of the save
  // button.
  connect(
      search_box, &ui::StockSearchBox::picked, this,
      ui::guarded("search_pick", [this](const std::string& code, const std::string& name) { add_stock(code, name); }));
  connect(search_box, &ui::StockSearchBox::status, this,
          ui::guarded("search_status", [this](const QString& text, bool busy) { _set_status(text, busy); }));
  connect(search_box, &ui::StockSearchBox::ended, this, &StockListPanel::search_ended);
  search_row->addWidget(search_box);
  search_row->addStretch(1);
  v->addLayout(search_row);

  status_label = new QLabel(this);
  status_label->setWordWrap(true);
  _set_status(QString());
  v->addWidget(status_label);

  // Four lines of results plus the frame and 8 pixels of slack. The list stands below the status
  // line, not in the search row.
  suggestions->setFixedHeight(QFontMetrics(suggestions->font()).lineSpacing() * 4 + 2 * suggestions->frameWidth() + 8);
  v->addWidget(suggestions);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(4);
  remove_button = new QPushButton(QStringLiteral("선택 삭제"), this);
  connect(remove_button, &QPushButton::clicked, this, ui::guarded("remove_selected", [this] { remove_selected(); }));
  buttons->addWidget(remove_button);
  save_button = new QPushButton(QStringLiteral("저장"), this);
  connect(save_button, &QPushButton::clicked, this, ui::guarded("save", [this] { save(); }));
  buttons->addWidget(save_button);
  buttons->addStretch(1);
  v->addLayout(buttons);

  // Comes last because load() fills the table and writes to status_label, which must both exist by
  // then.
  load();
}

// Chooses between the loading and the muted colour only. The danger colour of a read error is set
// by load() itself, which later recognises its own message by it.
void StockListPanel::_set_status(const QString& text, bool loading) {
  status_label->setText(text);
  status_label->setStyleSheet(
      QStringLiteral("color: %1;").arg(QString::fromLatin1(loading ? ui::LOADING_COLOR : ui::MUTED)));
}

std::vector<holdings::StockRow> StockListPanel::items() const {
  std::vector<holdings::StockRow> rows;
  rows.reserve(static_cast<size_t>(table->topLevelItemCount()));
  for (int i = 0; i < table->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* it = table->topLevelItem(i);
    rows.emplace_back(it->text(0).toStdString(), it->text(1).toStdString());
  }
  return rows;
}

// Changes the table only; the tree takes ownership of the new item. Callers see to the file.
void StockListPanel::_add_row(const std::string& code, const std::string& name) {
  table->addTopLevelItem(new QTreeWidgetItem(QStringList{q(code), q(name)}));
}

void StockListPanel::_fill_table(const std::vector<holdings::StockRow>& rows) {
  table->clear();
  for (const auto& [code, name] : rows) _add_row(code, name);
}

// Reads the whole file before touching the table. On failure the table is emptied and load_error_
// filled, which blocks _write_table until a later load succeeds.
void StockListPanel::load() {
  try {
    const auto rows = holdings::_load_stock_csv(csv_path);
    load_error_.clear();
    _fill_table(rows);
    // The danger colour in the style sheet marks a read error from an earlier load. Only that
    // message is cleared; any other status text stays.
    if (status_label->styleSheet().contains(QString::fromLatin1(ui::DANGER))) _set_status(QString());
  } catch (const std::exception& e) {
    load_error_ = e.what();
    table->clear();
    status_label->setText(QStringLiteral("목록 파일을 읽지 못했습니다: %1").arg(q(load_error_)));
    status_label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(ui::DANGER)));
  }
}

bool StockListPanel::_write_table() {
  // After a failed load the table is empty, and writing it would replace the unread file with a
  // bare header.
  if (!load_error_.empty()) {
    QMessageBox::critical(this, QStringLiteral("저장 실패"),
                          QStringLiteral("목록 파일을 읽지 못해 덮어쓰지 않았습니다.\n%1").arg(q(load_error_)));
    return false;
  }
  try {
    holdings::_write_stock_csv(csv_path, items());
    return true;
  } catch (const std::exception& e) {
    QMessageBox::critical(this, QStringLiteral("저장 실패"), q(e.what()));
    return false;
  }
}

// ---------------------------------------------------------------- search and add

void StockListPanel::search_stock() {
  search_box->search();
}

// Appends to the file first and adds the row to the table only on success. Whether the stock is a
// duplicate is decided by the file's rows, not by the table's.
void StockListPanel::add_stock(const std::string& code, const std::string& name) {
  suggestions->hide();
  entry->clear();
  _set_status(QString());
  bool added = false;
  try {
    added = holdings::_append_stock_csv(csv_path, code, name);
  } catch (const std::exception& e) {
    QMessageBox::critical(this, QStringLiteral("저장 실패"), q(e.what()));
    return;
  }
  if (!added) {
    // The arg() call with several strings fills all places in one pass, so a "%2" inside a stock
    // name is not taken for a place.
    QMessageBox::information(this, QStringLiteral("안내"),
                             QStringLiteral("'%1'(%2)은 이미 %3에 있습니다.").arg(q(name), q(code), title));
    return;
  }
  // The file trims both cells; the table shows what the file now holds.
  _add_row(QString::fromStdString(code).trimmed().toStdString(), QString::fromStdString(name).trimmed().toStdString());
}

// ---------------------------------------------------------------- remove and save

void StockListPanel::remove_selected() {
  std::vector<int> rows;
  for (QTreeWidgetItem* it : table->selectedItems()) rows.push_back(table->indexOfTopLevelItem(it));
  // Highest row first, since taking a row out moves those below it up. For rows 1 and 3, removing
  // 1 first would turn row 3 into row 2, and the wrong stock would go.
  std::sort(rows.rbegin(), rows.rend());
  // takeTopLevelItem hands the item over to the caller, hence the delete.
  for (int r : rows) delete table->takeTopLevelItem(r);
  _write_table();
}

void StockListPanel::save() {
  // _write_table has already told the user about a failure, so only success is reported here.
  if (!_write_table()) return;
  QMessageBox::information(this, QStringLiteral("저장 완료"),
                           QStringLiteral("%1에 저장되었습니다.").arg(q(storage::to_utf8(csv_path.filename()))));
}

// ---------------------------------------------------------------- brokerage import

void StockListPanel::_import_from_toss() {
  if (!toss::is_configured()) {
    const auto answer =
        QMessageBox::question(this, QStringLiteral("설정 필요"),
                              QStringLiteral("토스증권 API 키가 설정되지 않았습니다.\n지금 설정하시겠습니까?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
      QPointer<StockListPanel> self(this);
      // The callback starts the import over, with the test for a configured key included. The
      // QPointer is null once the panel has been destroyed, so a late callback does nothing.
      new TossSetupDialog(this, [self] {
        if (self) self->_import_from_toss();
      });
    }
    return;
  }
  _set_status(QStringLiteral("토스 계좌에서 불러오는 중..."), true);
  // The fetch captures nothing of the panel; only the two hand-backs use it, and both emit
  // import_ended.
  ui::run_async(
      this, [] { return toss::fetch_holdings(); },
      [this](const nlohmann::ordered_json& holdings) { _import_done(holdings); },
      [this](const std::string& error) { _import_failed(error); });
}

void StockListPanel::_import_failed(const std::string& error) {
  _set_status(QString());
  QMessageBox::critical(this, QStringLiteral("가져오기 실패"),
                        error.empty() ? QStringLiteral("알 수 없는 오류") : q(error));
  Q_EMIT import_ended();
}

void StockListPanel::_import_done(const nlohmann::ordered_json& holdings) {
  // Emits import_ended on every way out of this function, after the message boxes have been
  // closed.
  struct Ended {
    StockListPanel* p;
    ~Ended() { Q_EMIT p->import_ended(); }
  } ended{this};

  _set_status(QString());
  // The parameter named holdings does not get in the way: before "::" only namespaces and types
  // are looked up, so this still means the namespace.
  std::vector<holdings::StockRow> pairs;
  // find() gives end() for JSON that is not an object, so a reply of another shape ends as an
  // empty list and the message below.
  const auto list = holdings.find("items");
  if (list != holdings.end() && list->is_array()) {
    for (const auto& item : *list) {
      std::string symbol = text_member(item, "symbol");
      if (symbol.empty()) continue;
      pairs.emplace_back(std::move(symbol), text_member(item, "name"));
    }
  }
  if (pairs.empty()) {
    QMessageBox::information(this, QStringLiteral("안내"), QStringLiteral("토스 계좌에 보유 중인 종목이 없습니다."));
    return;
  }
  // Counts the items with a symbol as they came, so a symbol listed twice counts twice.
  const int n = static_cast<int>(pairs.size());
  // Cancel is the default button, so a plain Enter changes nothing. Cancelling passes both
  // branches below and leaves file and table as they are.
  const auto choice = QMessageBox::question(
      this, QStringLiteral("가져오기 방식"),
      QStringLiteral("토스 계좌에서 보유종목 %1개를 찾았습니다.\n\n예 — 기존 목록을 전부 지우고 이걸로 교체\n"
                     "아니오 — 기존 목록은 남기고 없는 것만 추가\n취소 — 가져오기 취소")
          .arg(n),
      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
  if (choice == QMessageBox::Yes) {
    try {
      // Writes directly rather than through _write_table, so an earlier read error does not block
      // a replacement the user has chosen. The load() after it refills the table and clears that
      // error.
      holdings::_write_stock_csv(csv_path, pairs);
    } catch (const std::exception& e) {
      QMessageBox::critical(this, QStringLiteral("저장 실패"), q(e.what()));
      return;
    }
    load();
    QMessageBox::information(this, QStringLiteral("완료"),
                             QStringLiteral("보유종목 목록을 토스 계좌 기준으로 교체했습니다 (%1개).").arg(n));
  } else if (choice == QMessageBox::No) {
    // Codes already in the table are passed over without opening the file. The append makes its
    // own check, so with B in the list an import of A, B, A adds A once and counts 1.
    std::set<std::string> have;
    for (const auto& row : items()) have.insert(row.first);
    int added = 0;
    try {
      for (const auto& [code, name] : pairs)
        if (!have.count(code) && holdings::_append_stock_csv(csv_path, code, name)) ++added;
    } catch (const std::exception& e) {
      // Some rows may have been appended before the failure; reading the file again shows them.
      load();
      QMessageBox::critical(this, QStringLiteral("저장 실패"), q(e.what()));
      return;
    }
    load();
    QMessageBox::information(this, QStringLiteral("완료"), QStringLiteral("%1개 종목을 새로 추가했습니다.").arg(added));
  }
}

}  // namespace app
