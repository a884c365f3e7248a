#pragma once
// The 종목점검 tab: the holdings and the watchlist as two list panels, and one check over every
// listed stock with the full analysis (position, signal, verdict with fundamentals and investor
// flow, the 100-point scorecard and its blend). The report puts the stocks that call for action
// first, each verdict in its colour, and is written to 종목점검_YYYYMMDD.txt in the program folder.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis_screen/analysis_run.h"
#include "engine/price_table.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace app {

class StockListPanel;

// Verdict -> place in the report, smaller first; any other label sorts last.
inline constexpr std::pair<std::string_view, int> CHECK_PRIORITY[] = {
    {"비중축소검토", 0}, {"매수검토", 1}, {"매수검토(주의)", 1}, {"진입보류", 2}, {"보유유지", 3}, {"판정불가", 4},
};
int check_priority(std::string_view verdict);

// Years of daily bars the check loads per stock.
inline constexpr double CHECK_DAILY_YEARS = 3;
inline constexpr double CHECK_FLOW_YEARS = 0.6;

struct CheckTarget {
  std::string code;
  std::string name;
  std::string category;  // "보유" or "관심"
  bool operator==(const CheckTarget&) const = default;
};

struct CheckResult {
  std::string code;
  std::string name;  // the code when the list has no name
  double price = 0;  // last close
  std::string category;
  std::string p_code, p_desc;
  std::string s_code, s_desc;
  std::string verdict;  // after the blend for S-돌파 and S-반등
  double total100 = 0;  // the scorecard's 총점100
  std::string grade;    // its 등급
};

// The full check of one stock, as the tab runs it on its worker: nothing when no daily bars
// came; errors of the analysis reach the caller.
std::optional<CheckResult> check_stock(const CheckTarget& target);

// The report of a finished check: its text pieces with their verdict colours, and the lines of
// the report file.
struct CheckReport {
  struct Piece {
    std::string text;
    std::string verdict;  // empty: the muted style
  };
  std::vector<Piece> pieces;
  std::vector<std::string> file_lines;
};
CheckReport build_check_report(std::vector<CheckResult> results, const std::vector<std::string>& errors, bool stopped,
                               core::Date today);

class StockCheckTab : public QWidget {
  Q_OBJECT
 public:
  using CheckFn = std::function<std::optional<CheckResult>(const CheckTarget&)>;

  explicit StockCheckTab(QWidget* parent = nullptr);
  ~StockCheckTab() override;

  // Holdings first (a code twice keeps its first place and its last name), then the watchlist
  // stocks not held (a code twice keeps its first row); read from the panels' tables.
  std::vector<CheckTarget> _merged_targets() const;
  void run_check();
  void _stop_check();

  // Hand-backs on the UI thread.
  void _check_progress(size_t handled, size_t total);
  void _check_done(const std::vector<CheckResult>& results, const std::vector<std::string>& errors, bool stopped);

  StockListPanel* holdings_panel = nullptr;
  StockListPanel* watchlist_panel = nullptr;
  QPushButton* run_button = nullptr;
  QPushButton* stop_button = nullptr;
  QProgressBar* progress_bar = nullptr;
  QLabel* progress_label = nullptr;  // "n/m" beside the buttons while a check runs
  QTextEdit* result_area = nullptr;

  std::shared_ptr<StopFlag> _check_stop_event;
  // The check of one stock (check_stock); tests put an observed or scripted one here.
  CheckFn check_fn = check_stock;
  // Today's date for the report's heading and file name.
  std::function<core::Date()> today;

 Q_SIGNALS:
  void check_ended();

 private:
  void _show_report(const std::vector<CheckResult>& results, const std::vector<std::string>& errors, bool stopped);
};

}  // namespace app
