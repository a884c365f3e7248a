#pragma once
// The window 보유종목 이슈: the latest headlines of every stock in the holdings file. A stock's
// name opens its analysis window; a headline opens the article in the web browser.
#include <QScrollArea>
#include <QWidget>
#include <string>
#include <vector>

#include "company/news.h"

class QLabel;
class QVBoxLayout;

namespace app {

// Headlines asked for per stock.
inline constexpr int NEWS_PER_STOCK = 3;

// A scroll area that moves one step per wheel notch (120 units), towards the user scrolling down.
class WheelScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  int remainder_ = 0;  // partial notches of high-resolution wheels
};

class HoldingsIssuePopup : public QWidget {
  Q_OBJECT
 public:
  struct Entry {
    std::string code;
    std::string name;
    std::vector<core::NewsItem> news;
  };

  // Reads the holdings file and starts loading the news at once; shows itself and deletes itself
  // when closed.
  explicit HoldingsIssuePopup(QWidget* parent);

  // Hand-backs on the UI thread.
  void _show_entries(const std::vector<Entry>& entries);
  void _show_read_error(const std::string& message);

  std::vector<Entry> entries;
  QLabel* status_label = nullptr;
  WheelScrollArea* scroll = nullptr;
  QWidget* blocks = nullptr;  // one block per holding, in file order

 Q_SIGNALS:
  void entries_shown();

 private:
  void _set_status(const QString& text, const char* color);

  QVBoxLayout* blocks_layout_ = nullptr;
};

}  // namespace app
