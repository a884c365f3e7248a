#pragma once
// The stock search row shared by the analysis tab and the list panels: an entry and its button,
// a search by name or code off the UI thread, and the list to choose from when several stocks
// match. The owner lays out the row (this widget) and the suggestion list where it wants them.
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "engine/stock_search.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace ui {

class StockSearchBox : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString button;            // the button's text
    QString searching;         // the status while the search runs
    QString choose;            // the status over the suggestions; %1 is the number of matches
    int entry_chars = 16;      // the entry's width in average characters of its font
    int entry_point_size = 0;  // the entry's font size; 0 keeps the default font
    int spacing = 6;           // between the entry and the button
  };
  explicit StockSearchBox(Options options, QWidget* parent = nullptr);

  // Searches the entry's trimmed text (a box asks for one when it is empty).
  void search();
  // Hand-backs on the UI thread.
  void _search_done(const std::vector<core::CodeName>& matches);
  void _search_failed(const std::string& error);
  void _on_suggestion_chosen(int row);

  const std::vector<core::CodeName>& matches() const { return matches_; }

  QLineEdit* entry = nullptr;
  QPushButton* button = nullptr;
  QListWidget* suggestions = nullptr;  // hidden until several match; the owner places it

 Q_SIGNALS:
  // One stock was found, or chosen from the suggestions (which are hidden by then).
  void picked(const std::string& code, const std::string& name);
  // The status line the owner shows (busy while the search runs; empty when it is over).
  void status(const QString& text, bool busy);
  // After a search has been handled on the UI thread.
  void ended();

 private:
  Options options_;
  std::vector<core::CodeName> matches_;
};

}  // namespace ui
