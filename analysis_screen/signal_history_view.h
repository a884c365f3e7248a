#pragma once
// The "신호 이력" view of the analysis tab: how the rule set's past calls on the stock fared,
// replayed on a worker from the result's daily bars (each day from the bars known that day).
// A summary per verdict and per signal, the list of calls, the switch of the chart markers and
// the plain sentence that past results promise nothing.
#include <QWidget>
#include <memory>

#include "analysis/analysis_result.h"
#include "analysis/signal_history.h"

class QCheckBox;
class QLabel;
class QTableWidget;

namespace app {

class SignalHistoryView : public QWidget {
  Q_OBJECT
 public:
  explicit SignalHistoryView(QWidget* parent = nullptr);
  ~SignalHistoryView() override;

  // Starts the replay of the result's bars; the tables fill when it hands back. A newer result
  // drops the outcome of an older one still running.
  void show_result(std::shared_ptr<const analysis::AnalysisResult> result);
  void clear();

  // The history shown (null while none is), and the bars it was replayed on.
  std::shared_ptr<const analysis::SignalHistory> history() const { return history_; }
  bool markers_on() const;

  QLabel* status_label = nullptr;
  QTableWidget* summary_table = nullptr;
  QTableWidget* calls_table = nullptr;  // newest call first
  QCheckBox* markers_box = nullptr;
  QLabel* disclaimer_label = nullptr;

 Q_SIGNALS:
  // The tables show a new history.
  void history_ready();
  // A click on a call: its index in history()->calls.
  void call_chosen(int call);
  void markers_toggled(bool on);

 private:
  void _fill(std::shared_ptr<const analysis::SignalHistory> history);

  std::shared_ptr<const analysis::AnalysisResult> result_;
  std::shared_ptr<const analysis::SignalHistory> history_;
  std::shared_ptr<core::StopFlag> stop_;
  quint64 serial_ = 0;
};

}  // namespace app
