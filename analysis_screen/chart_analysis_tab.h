#pragma once
// The 종목 분석 tab: search by name or code (or a click in the market-cap lists), one analysis
// run per pick on a worker thread, and the verdict line, reason and report beside the chart.
// With hide_search it is the content of a stock window: no search row, hint or market lists.
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis_screen/analysis_run.h"

class QBoxLayout;
class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QShortcut;
class QTabWidget;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace ui {
class StockSearchBox;
}

namespace app {

class ChartPanel;
class SignalHistoryView;

// How an analysis run ended, as run_ended reports it.
enum class RunEnd { Result, Cancelled, Failure };

class ChartAnalysisTab : public QWidget {
  Q_OBJECT
 public:
  using CodeName = std::pair<std::string, std::string>;  // (code, name)
  // The four market lists in tab order, each (market, stocks in rank order).
  using MarketLists = std::vector<std::pair<std::string, std::vector<CodeName>>>;
  using MarketErrors = std::vector<std::pair<std::string, std::string>>;

  // How many of the largest stocks each market list shows.
  static constexpr int MARKET_LIST_TOP_N = 50;
  // The keys of the tab, in the mouse hint's tooltip.
  static const char* const KEYBOARD_HELP;

  explicit ChartAnalysisTab(QWidget* parent = nullptr, bool hide_search = false);
  ~ChartAnalysisTab() override;

  // Selects a stock and starts its analysis (also the entry point of the windows hosting the tab).
  void _pick_stock(const std::string& code, const std::string& name);

  // The commands of the buttons.
  void search_stock();
  void run_analysis();
  void _stop_analysis();
  void show_company_info();
  void add_to_watchlist();
  void open_sector_browser();

  void _set_status(const QString& text, bool loading = false);
  void _set_result(const QString& text);
  void _set_result_with_verdict(core::VerdictAction action, const std::string& reason, const std::string& body);
  void _show_placeholder(const QString& message);
  void _clear_chart_frame();

  // Hand-backs on the UI thread.
  void _market_lists_done(const MarketLists& results, const MarketErrors& errors);
  void _analyze_done(std::shared_ptr<const analysis::AnalysisResult> result);
  void _analyze_failed(const std::string& message);
  void _analyze_cancelled();

  bool hide_search() const { return hide_search_; }

  // Tab state.
  std::string selected_code, selected_name;
  std::shared_ptr<core::StopFlag> _analyze_stop_event;
  std::shared_ptr<const analysis::AnalysisResult> last_result;
  MarketLists market_lists;

  // Widgets; the search box (its entry, button and suggestion list), hint and market column are
  // null with hide_search.
  ui::StockSearchBox* search_box = nullptr;
  QLineEdit* entry = nullptr;
  QPushButton* search_button = nullptr;
  QPushButton* stop_button = nullptr;
  QPushButton* company_button = nullptr;
  QPushButton* watchlist_button = nullptr;
  QPushButton* sector_button = nullptr;
  QLabel* status_label = nullptr;
  QLabel* hint_label = nullptr;
  QLabel* mouse_hint = nullptr;
  std::vector<QCheckBox*> average_boxes;  // price moving averages, PRICE_AVERAGES order
  std::vector<QShortcut*> shortcuts;
  QButtonGroup* period_group = nullptr;
  ChartPanel* chart = nullptr;
  QListWidget* suggestions = nullptr;
  QPushButton* reset_chart_button = nullptr;
  QPushButton* draw_button = nullptr;
  QPushButton* clear_lines_button = nullptr;
  QTextEdit* result_pane = nullptr;
  // "분석 리포트" (result_pane) and "신호 이력" (history_view).
  QTabWidget* result_tabs = nullptr;
  SignalHistoryView* history_view = nullptr;
  QTabWidget* market_notebook = nullptr;
  std::vector<std::pair<std::string, QTreeWidget*>> market_trees;
  QLabel* market_status = nullptr;

  // Passed to every run (tests observe the steps through it).
  analysis::AnalysisHooks analyze_hooks;

 Q_SIGNALS:
  // Every run's outcome (kind: a RunEnd) as it reaches the UI thread; `shown` is false for a
  // run a newer pick has replaced (its outcome is dropped).
  void run_ended(quint64 run, int kind, bool shown);
  void search_ended();
  void market_lists_ended();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _build_ui();
  void _build_shortcuts();
  QWidget* _build_left_column();
  QWidget* _build_result_column();
  QWidget* _build_market_column();
  void _load_market_lists();
  void _on_market_selected(QTreeWidget* tree);
  // result: null when the run was stopped or failed (then `failure` holds the user's text).
  void _analyze_outcome(quint64 run, std::shared_ptr<const analysis::AnalysisResult> result,
                        const std::string& failure);
  void _connect_history();
  void _highlight_market_row(const std::string& code);
  void _back_to_shown_stock();

  bool hide_search_ = false;
  std::string shown_name_;                          // name of the stock whose result is on screen
  QTreeWidgetItem* pressed_highlighted_ = nullptr;  // a press landed on the highlighted row
  QWidget* top_area_ = nullptr;
  QBoxLayout* top_layout_ = nullptr;
  QHBoxLayout* search_row_ = nullptr;
  QHBoxLayout* action_row_ = nullptr;
  quint64 run_serial_ = 0;   // id of the newest run started
  quint64 running_run_ = 0;  // id of the newest run while it has not handed back, else 0
};

}  // namespace app
