#pragma once
// The ETF 분석 tab: on request the 50 best Korean ETFs and the 50 best US ETFs by return, in two
// tables; selecting a row opens the ETF window for that fund. The rankings run on one worker
// thread per run; only the UI thread touches the widgets.
#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>
#include <vector>

#include "etf/etf_analysis.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace app {

class ETFAnalysisTab : public QWidget {
  Q_OBJECT
 public:
  struct Column {
    const char* key;
    const char* heading;
    int width;
    Qt::Alignment align;
  };
  // The ranking tables' columns, in order.
  static const std::array<Column, 5> COLS;
  // Entries per ranking, and the candidate count the overseas phase starts from before the real
  // total is known.
  static constexpr std::size_t TOP_N = 50;
  static constexpr int OVERSEAS_EXPECTED = 300;

  explicit ETFAnalysisTab(QWidget* parent = nullptr);

  // The run button: both rankings on a worker thread.
  void run_analysis();

  // Hand-backs of a run, on the UI thread.
  void _domestic_done(std::vector<etf_analysis::RankingEntry> entries);
  void _overseas_progress(std::size_t finished, std::size_t total);
  void _overseas_done(std::vector<etf_analysis::RankingEntry> entries);
  void _analysis_failed(const QString& message);

  // The last rankings, in the order shown (a row's position is its entry's index).
  std::vector<etf_analysis::RankingEntry> domestic_results;
  std::vector<etf_analysis::RankingEntry> overseas_results;

  QPushButton* run_button = nullptr;
  QProgressBar* progress = nullptr;
  QLabel* status_label = nullptr;
  QLabel* note_label = nullptr;
  QTabWidget* inner_tabs = nullptr;
  QTreeWidget* domestic_table = nullptr;
  QTreeWidget* overseas_table = nullptr;

 Q_SIGNALS:
  // Every status text as it is shown (tests follow the run through it).
  void status_changed(const QString& text);
  // The end of a run, after its last step (ok false after the failure step).
  void run_ended(bool ok);

 private:
  void _build_ui();
  QTreeWidget* _make_table(QWidget* parent);
  void _fill_table(QTreeWidget* table, const std::vector<etf_analysis::RankingEntry>& entries);
  void _on_selection(QTreeWidget* table, const std::vector<etf_analysis::RankingEntry>& entries);
  void _set_status(const QString& text);
  void _set_measured(int maximum, int value);
};

}  // namespace app
