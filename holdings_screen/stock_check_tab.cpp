/*
 * Builds the tab that checks the stocks of two list panels in one background run and shows the
 * outcome. run_check takes the merged list on the UI thread and hands it to a worker, which checks
 * one stock after another, posts its progress back and ends in _check_done on the UI thread. The
 * worker changes no widget itself; a stop reaches it through a shared flag that it tests between
 * stocks. The run button stays disabled from the start until _check_done, so it cannot start a
 * second run meanwhile. The report is drawn as coloured pieces and also written to a dated text
 * file.
 */
#include "holdings_screen/stock_check_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <set>
#include <thread>
#include <unordered_map>

#include "engine/price_data.h"
#include "holdings_screen/stock_list_panel.h"
#include "platform/atomic_file.h"
#include "platform/storage.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace app {
namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// Takes the hyphens out of the ISO form, so YYYY-MM-DD becomes the YYYYMMDD of the report's file
// name.
std::string compact_date(core::Date d) {
  std::string iso = core::iso_date(d);
  iso.erase(std::remove(iso.begin(), iso.end(), '-'), iso.end());
  return iso;
}

// Puts the line break between lines only: two lines give one break and none at the end, and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- the tab

StockCheckTab::StockCheckTab(QWidget* parent) : QWidget(parent), today(&core::today_local) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  outer->setSpacing(8);

  auto* title = new QLabel(QStringLiteral("종목점검"), this);
  title->setFont(ui::ui_font(13, true));
  outer->addWidget(title);

  auto* body = new QHBoxLayout();
  body->setSpacing(16);
  outer->addLayout(body, 1);

  auto* lists = new QWidget(this);
  lists->setFixedWidth(280);
  auto* lv = new QVBoxLayout(lists);
  lv->setContentsMargins(0, 0, 0, 0);
  lv->setSpacing(8);
  // 11 visible rows and the account import button; the watchlist below takes the defaults, which
  // are the same 11 rows without the import.
  holdings_panel = new StockListPanel(lists, QStringLiteral("보유종목"), storage::holdings_path(), 11, true);
  lv->addWidget(holdings_panel);
  auto* sep = new QFrame(lists);
  sep->setFrameShape(QFrame::HLine);
  sep->setFrameShadow(QFrame::Sunken);
  lv->addWidget(sep);
  watchlist_panel = new StockListPanel(lists, QStringLiteral("관심종목"), storage::watchlist_path());
  lv->addWidget(watchlist_panel);
  lv->addStretch(1);
  body->addWidget(lists, 0, Qt::AlignTop);

  auto* right = new QVBoxLayout();
  right->setSpacing(8);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(6);
  run_button = new QPushButton(QStringLiteral("지금 점검 실행"), this);
  connect(run_button, &QPushButton::clicked, this, ui::guarded("run_check", [this] { run_check(); }));
  buttons->addWidget(run_button);
  stop_button = new QPushButton(QStringLiteral("중지"), this);
  connect(stop_button, &QPushButton::clicked, this, ui::guarded("_stop_check", [this] { _stop_check(); }));
  buttons->addWidget(stop_button);
  // Progress of a running check: a 30-stock list takes a while, and "점검 중..." alone gives no sign.
  progress_bar = new QProgressBar(this);
  // A range of 0 to 1 at value 0 draws an empty bar; Qt shows a range of 0 to 0 as a moving busy
  // bar instead.
  progress_bar->setRange(0, 1);
  progress_bar->setValue(0);
  progress_bar->setTextVisible(false);
  progress_bar->setFixedWidth(220);
  buttons->addWidget(progress_bar);
  progress_label = new QLabel(this);
  progress_label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(ui::MUTED)));
  buttons->addWidget(progress_label);
  buttons->addStretch(1);
  right->addLayout(buttons);

  result_area = new QTextEdit(this);
  result_area->setReadOnly(true);
  result_area->setFont(ui::ui_font(10));
  result_area->setLineWrapMode(QTextEdit::WidgetWidth);
  result_area->setWordWrapMode(QTextOption::WordWrap);
  result_area->setStyleSheet(QStringLiteral("QTextEdit { background: %1; border: 2px groove #c8c8c8; padding: 10px; }")
                                 .arg(QString::fromLatin1(ui::CARD)));
  // Room for 30 lines plus 24 pixels for the style sheet's edges: 10 of padding and 2 of border,
  // above and below.
  result_area->setMinimumHeight(QFontMetrics(result_area->font()).lineSpacing() * 30 + 24);
  right->addWidget(result_area, 1);
  body->addLayout(right, 1);
}

// A check still running ends before its next stock (run_async sets its flag); its result finds no tab.
StockCheckTab::~StockCheckTab() = default;

std::vector<holdings::CheckTarget> StockCheckTab::_merged_targets() const {
  std::vector<holdings::CheckTarget> targets;
  // Maps a code to its index in targets, not to a pointer, since push_back may move the elements.
  // Holdings (A, x), (B, y), (A, z) give A with the name z, then B with y.
  std::unordered_map<std::string, size_t> at;
  for (const auto& [code, name] : holdings_panel->items()) {
    auto it = at.find(code);
    if (it != at.end()) {
      targets[it->second].name = name;  // first place, last name
      continue;
    }
    at.emplace(code, targets.size());
    targets.push_back({code, name, "보유"});
  }
  for (const auto& [code, name] : watchlist_panel->items()) {
    // The map holds the held codes too by now, so a stock on both lists stays one target, marked
    // as held and with the name from the holdings.
    if (at.count(code)) continue;
    at.emplace(code, targets.size());
    targets.push_back({code, name, "관심"});
  }
  return targets;
}

void StockCheckTab::run_check() {
  std::vector<holdings::CheckTarget> targets = _merged_targets();
  // Leaves before the button is disabled and a run exists, so check_ended is not emitted on this
  // way out.
  if (targets.empty()) {
    QMessageBox::information(this, QStringLiteral("안내"),
                             QStringLiteral("점검할 종목이 없습니다(보유종목/관심종목 모두 비어있습니다)."));
    return;
  }
  run_button->setEnabled(false);
  result_area->clear();
  QTextCharFormat loading;
  loading.setForeground(ui::qcolor(ui::LOADING_COLOR));
  QTextCursor c(result_area->document());
  c.insertText(QStringLiteral("점검 중..."), loading);

  // Read before the lambda below moves the targets away.
  const size_t total = targets.size();
  progress_bar->setRange(0, static_cast<int>(total));
  progress_bar->setValue(0);
  progress_label->setText(QStringLiteral("0/%1").arg(total));

  // What the worker returns. A stopped run still delivers the results and errors it has gathered
  // so far.
  struct Finished {
    std::vector<holdings::CheckResult> results;
    std::vector<std::string> errors;
    bool stopped = false;
  };
  QPointer<StockCheckTab> self(this);
  // The stop button and the tab's closing both set the run's flag; the run ends before its next stock.
  _check_stop_event = ui::run_async(
      this,
      [self, targets = std::move(targets), check = check_fn](const core::StopFlag& stop) {
        Finished f;
        size_t handled = 0;
        for (const holdings::CheckTarget& t : targets) {
          // A stop takes effect only here: the stock being checked is finished and its outcome
          // kept.
          if (stop.is_set()) break;
          // A stock without a name shows its code twice, as in "[123456(123456)] ".
          const std::string label = "[" + (t.name.empty() ? t.code : t.name) + "(" + t.code + ")] ";
          try {
            // check is a copy of check_fn made when the run began. An empty result and an
            // exception each become one error line, so a failing stock does not keep the others
            // from being checked.
            std::optional<holdings::CheckResult> r = check(t);
            if (r)
              f.results.push_back(std::move(*r));
            else
              f.errors.push_back(label + "데이터를 가져오지 못했습니다.");
          } catch (const std::exception& e) {
            f.errors.push_back(label + "분석 중 오류: " + e.what());
          } catch (...) {
            f.errors.push_back(label + "분석 중 오류: 알 수 없는 오류");
          }
          // Failures count as well, so a full run brings the bar to its end. With 5 targets, a
          // stop after 3 makes the run a stopped one; a stop after all 5 does not.
          ++handled;
          ui::post_to_ui(self, [self, handled, n = targets.size()] { self->_check_progress(handled, n); });
        }
        // A stop during the last stock comes too late to leave anything out: not a stop.
        f.stopped = stop.is_set() && handled < targets.size();
        return f;
      },
      [this](const Finished& f) { _check_done(f.results, f.errors, f.stopped); },
      [this](const std::string& error) { _check_done({}, {"점검 중 오류: " + error}, false); });
}

void StockCheckTab::_stop_check() {
  // Null until the first run. Setting the flag only asks for the end; the run button comes back in
  // _check_done.
  if (_check_stop_event) _check_stop_event->set();
}

void StockCheckTab::_check_progress(size_t handled, size_t total) {
  progress_bar->setRange(0, static_cast<int>(total));
  progress_bar->setValue(static_cast<int>(handled));
  progress_label->setText(QStringLiteral("%1/%2").arg(handled).arg(total));
}

void StockCheckTab::_check_done(const std::vector<holdings::CheckResult>& results,
                                const std::vector<std::string>& errors, bool stopped) {
  // Emits check_ended when the function is left, even by an exception. Built first, it is
  // destroyed last, so after a normal pass listeners find the button enabled and the report shown.
  struct Ended {
    StockCheckTab* t;
    ~Ended() { Q_EMIT t->check_ended(); }
  } ended{this};
  run_button->setEnabled(true);
  _show_report(results, errors, stopped);
}

void StockCheckTab::_show_report(const std::vector<holdings::CheckResult>& results,
                                 const std::vector<std::string>& errors, bool stopped) {
  // One reading of the date serves both the report and the file name, so they agree even when
  // midnight passes in between.
  const core::Date day = today ? today() : core::today_local();
  const holdings::CheckReport rep = holdings::build_check_report(results, errors, stopped, day);

  result_area->clear();
  QTextCharFormat muted;
  muted.setForeground(ui::qcolor(ui::MUTED));
  muted.setFont(ui::ui_font(10));
  QTextCursor c(result_area->document());
  for (const holdings::CheckReport::Piece& p : rep.pieces) {
    // Pieces without a verdict are muted text; those with one are bold and in the verdict's
    // colour.
    if (!p.verdict) {
      c.insertText(q(p.text), muted);
      continue;
    }
    QTextCharFormat f;
    f.setForeground(ui::qcolor(ui::verdict_color(*p.verdict)));
    f.setFont(ui::ui_font(10, true));
    c.insertText(q(p.text), f);
  }
  // Brings the view back to the top, where the report begins.
  result_area->moveCursor(QTextCursor::Start);

  // The date is the only part of the name that varies, so a second check on the same day writes to
  // the same file.
  try {
    atomic_file::write(storage::program_file("종목점검_" + compact_date(day) + ".txt"), joined(rep.file_lines));
  } catch (const std::exception&) {
    // The report stays on screen; the file is a convenience copy.
  }
}

}  // namespace app
