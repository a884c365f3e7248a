#pragma once
// The window 업종별 종목 찾기: one of Naver Finance's industry groups at a time, its member stocks
// with price and day's change, the analysis of any of them on a double-click, and the chosen
// ones added to the watchlist.
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "holdings/sector_data.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace app {

class StockListPanel;

class SectorBrowserWindow : public QWidget {
  Q_OBJECT
 public:
  // `watchlist_panel` is reloaded after stocks were added (none from the analysis tab). The
  // window shows itself, loads the industries at once and deletes itself when closed.
  SectorBrowserWindow(QWidget* parent, StockListPanel* watchlist_panel = nullptr);

  // Loads the industry chosen in the drop-down list.
  void load_sector();
  void add_selected();

  // Hand-backs on the UI thread.
  void _sectors_done(const std::vector<sector_data::Industry>& sectors);
  void _sectors_failed(const std::string& message);
  void _stocks_done(quint64 load, const std::vector<sector_data::MemberStock>& stocks);
  void _stocks_failed(quint64 load, const std::string& message);

  std::vector<sector_data::Industry> sectors;
  QPointer<StockListPanel> watchlist_panel;

  QComboBox* sector_combo = nullptr;
  QLabel* status_label = nullptr;
  QTreeWidget* table = nullptr;
  QPushButton* add_button = nullptr;

 Q_SIGNALS:
  void sectors_ended();
  // Each industry load's outcome as it reaches the UI thread; `shown` is false for a load that a
  // later choice replaced (its rows or error are dropped).
  void stocks_ended(bool shown);

 private:
  void _set_status(const QString& text, const char* color);
  void _on_double_click(QTreeWidgetItem* item);

  quint64 load_serial_ = 0;  // the newest industry load; older loads' rows are dropped
  int shown_failed_ = -1;    // the industry whose failed load the table stands empty for
};

}  // namespace app
