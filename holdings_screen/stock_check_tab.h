#pragma once
// The 종목점검 tab: the holdings and the watchlist as two list panels, and one check over every
// listed stock (check_stock). The report puts the stocks that call for action first, each
// verdict in its colour, and is written to 종목점검_YYYYMMDD.txt in the program folder.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "holdings/stock_check.h"
#include "model/stop_flag.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace app {

class StockListPanel;

class StockCheckTab : public QWidget {
  Q_OBJECT
 public:
  using CheckFn = std::function<std::optional<holdings::CheckResult>(const holdings::CheckTarget&)>;

  explicit StockCheckTab(QWidget* parent = nullptr);
  ~StockCheckTab() override;

  // Holdings first (a code twice keeps its first place and its last name), then the watchlist
  // stocks not held (a code twice keeps its first row); read from the panels' tables.
  std::vector<holdings::CheckTarget> _merged_targets() const;
  void run_check();
  void _stop_check();

  // Hand-backs on the UI thread.
  void _check_progress(size_t handled, size_t total);
  void _check_done(const std::vector<holdings::CheckResult>& results, const std::vector<std::string>& errors,
                   bool stopped);

  StockListPanel* holdings_panel = nullptr;
  StockListPanel* watchlist_panel = nullptr;
  QPushButton* run_button = nullptr;
  QPushButton* stop_button = nullptr;
  QProgressBar* progress_bar = nullptr;
  QLabel* progress_label = nullptr;  // "n/m" beside the buttons while a check runs
  QTextEdit* result_area = nullptr;

  std::shared_ptr<core::StopFlag> _check_stop_event;
  // The check of one stock (check_stock); tests put an observed or scripted one here.
  CheckFn check_fn = holdings::check_stock;
  // Today's date for the report's heading and file name.
  std::function<core::Date()> today;

 Q_SIGNALS:
  void check_ended();

 private:
  void _show_report(const std::vector<holdings::CheckResult>& results, const std::vector<std::string>& errors,
                    bool stopped);
};

}  // namespace app
