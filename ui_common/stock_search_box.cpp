/*
 * Runs one stock search from typed text to a picked code. search() reads the entry on the UI
 * thread and hands the query to a worker through run_async; the result or the error comes back to
 * _search_done or _search_failed. One match is emitted at once, while several fill the list and
 * wait for _on_suggestion_chosen. The list rows and matches_ share one order, so a row number is
 * enough to find the stock.
 */
#include "ui_common/stock_search_box.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace ui {

namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

StockSearchBox::StockSearchBox(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(options_.spacing);
  entry = new QLineEdit(this);
  if (options_.entry_point_size > 0) entry->setFont(ui_font(options_.entry_point_size));
  // Measured from the entry's own font, so setFont has to come first.
  entry->setFixedWidth(QFontMetrics(entry->font()).averageCharWidth() * options_.entry_chars + 12);
  connect(entry, &QLineEdit::returnPressed, this, guarded("search_stock", [this] { search(); }));
  row->addWidget(entry);
  button = new QPushButton(options_.button, this);
  connect(button, &QPushButton::clicked, this, guarded("search_stock", [this] { search(); }));
  row->addWidget(button);

  // Parented here until the owner puts it in its layout.
  suggestions = new QListWidget(this);
  suggestions->setFont(ui_font(10));
  suggestions->hide();
  connect(suggestions, &QListWidget::itemClicked, this,
          guarded("suggestion", [this](QListWidgetItem* item) { _on_suggestion_chosen(suggestions->row(item)); }));
  connect(suggestions, &QListWidget::itemActivated, this,
          guarded("suggestion", [this](QListWidgetItem* item) { _on_suggestion_chosen(suggestions->row(item)); }));
}

void StockSearchBox::search() {
  // Taken as a plain string here because the worker must not touch the widget.
  const std::string query = entry->text().trimmed().toStdString();
  if (query.empty()) {
    QMessageBox::warning(this, QStringLiteral("입력 필요"), QStringLiteral("종목명이나 코드를 입력해주세요."));
    return;
  }
  suggestions->hide();
  // Both hand-backs enable the button again; a new outcome must do the same or it stays disabled.
  button->setEnabled(false);
  Q_EMIT status(options_.searching, true);
  // The hand-backs may use this directly: run_async drops them once the box is destroyed.
  run_async(
      this, [query] { return core::search_stock_by_name(query); },
      [this](const std::vector<core::CodeName>& found) { _search_done(found); },
      [this](const std::string& error) { _search_failed(error); });
}

void StockSearchBox::_search_failed(const std::string& error) {
  button->setEnabled(true);
  Q_EMIT status(QString(), false);
  // The box blocks until it is closed, so ended() follows only after the user has answered.
  QMessageBox::critical(this, QStringLiteral("검색 실패"), QStringLiteral("종목 검색 중 오류: %1").arg(q(error)));
  Q_EMIT ended();
}

void StockSearchBox::_search_done(const std::vector<core::CodeName>& found) {
  button->setEnabled(true);
  // Replaced on every successful search, even an empty one; a failed search leaves the former
  // matches in place, with the list hidden.
  matches_ = found;
  if (found.empty()) {
    Q_EMIT status(QString(), false);
    QMessageBox::information(this, QStringLiteral("검색 결과 없음"),
                             QStringLiteral("일치하는 종목을 찾지 못했습니다. 다른 이름으로 검색해보세요."));
  } else if (found.size() == 1) {
    suggestions->hide();
    Q_EMIT picked(found[0].first, found[0].second);
  } else {
    Q_EMIT status(options_.choose.arg(found.size()), false);
    suggestions->clear();
    // Rows are added in the order of matches_; sorting or filtering the list alone would make a
    // click pick another stock.
    for (const auto& [code, name] : found) suggestions->addItem(QStringLiteral("%1  (%2)").arg(q(name), q(code)));
    suggestions->show();
  }
  Q_EMIT ended();
}

void StockSearchBox::_on_suggestion_chosen(int row) {
  // QListWidget::row gives -1 for an item it does not hold.
  if (row < 0 || static_cast<size_t>(row) >= matches_.size()) return;
  // A copy, since a slot run by picked could start work that replaces matches_.
  const core::CodeName pick = matches_[static_cast<size_t>(row)];
  suggestions->hide();
  Q_EMIT picked(pick.first, pick.second);
}

}  // namespace ui
