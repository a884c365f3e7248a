#pragma once
// The 실시간 추천종목 tab: a screening run on request with its progress, the growing ranked list
// of plain 매수검토 hits, stop, removal of rows, the month's result file after a complete run,
// and the blinking button that opens the holdings issue window. The list lives only in memory.
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/stop_flag.h"
#include "screening/screening.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace app {

class RecommendTab : public QWidget {
  Q_OBJECT
 public:
  using SelectFn = std::function<void(const std::string& code, const std::string& name)>;
  // screen_all_themes' shape: (progress_cb, universe_cb, should_stop) -> ranked hits.
  using ScreenFn = std::function<std::vector<screener::Hit>(const screener::ProgressFn&, const screener::UniverseFn&,
                                                            const screener::StopFn&)>;

  explicit RecommendTab(QWidget* parent = nullptr, SelectFn on_select_stock = {});
  ~RecommendTab() override;

  void run_screen();
  void _stop_screen();
  void remove_selected_hits();
  void _open_issue_popup();

  // Hand-backs on the UI thread.
  void _universe_ready(size_t total);
  void _screen_progress(size_t finished, size_t total, std::vector<screener::Hit> hits, double elapsed, double left);
  void _screen_done(const std::vector<screener::Hit>& hits, bool stopped);
  // `sources_down`: the price sources did not answer; the rows shown before the run come back,
  // with the message in the status line.
  void _screen_failed(const std::string& message, bool sources_down = false);

  // Replaces the list and the table; the status line is the header, with the no-hit note when empty.
  void _show_hits(const std::vector<screener::Hit>& hits, const QString& header);
  void _clear_with_message(const QString& message);

  SelectFn on_select_stock;
  std::vector<screener::Hit> hits;              // row i of the table shows hits[i]
  std::vector<screener::Hit> _hits_before_run;  // what the table showed when the run started
  std::shared_ptr<core::StopFlag> _screen_stop_event;
  bool _screen_running = false;  // from the start of a run until its outcome is shown
  bool blink_on = true;  // the issue button shows the yellow background

  // The run (screener::screen_all_themes) and the clock of elapsed time, in seconds; tests put
  // observed or scripted ones here.
  ScreenFn screen_fn;
  std::function<double()> clock;

  QPushButton* issue_button = nullptr;
  QLabel* description_label = nullptr;
  QPushButton* run_button = nullptr;
  QPushButton* stop_button = nullptr;
  QPushButton* remove_button = nullptr;
  QProgressBar* progress_bar = nullptr;
  QLabel* progress_label = nullptr;
  QLabel* status_label = nullptr;
  QTreeWidget* table = nullptr;
  QTimer* blink_timer = nullptr;
  // While a run goes on: shows a throttle wait of the sources beside the progress.
  QTimer* wait_timer = nullptr;
  static constexpr int WAIT_POLL_MS = 500;

  static constexpr int BLINK_MS = 600;

 Q_SIGNALS:
  // A run's end as it reaches the UI thread (done or failed).
  void screen_ended();
  void progress_shown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _set_progress_text(const QString& text);
  QString _progress_base;
  bool _plain_click = false;  // the selection now changing comes from a click without Ctrl/Shift
  void _open_first_selected();
  void _fill_table(const std::vector<screener::Hit>& list);
  void _on_selection_changed();
  void _apply_blink();
};

}  // namespace app
