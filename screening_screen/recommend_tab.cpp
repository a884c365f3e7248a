/*
 * Runs a stock screening in the background on request and lists its hits in a table. run_screen
 * starts the worker, whose callbacks are posted to the UI thread: _universe_ready sizes the bar,
 * _screen_progress redraws the growing list, and _screen_done or _screen_failed ends the run. The
 * `hits` vector and the table rows change together, because a row's index is what picks the stock
 * to open or remove. Stopping only sets a shared flag; the buttons come back when the outcome
 * arrives. A row click is handled in two steps: eventFilter notes the kind of press, then the
 * selection signal acts on it.
 */
#include "screening_screen/recommend_tab.h"

#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <optional>

#include "engine/price_data.h"
#include "market_data/polite.h"
#include "platform/numfmt.h"
#include "screening/universe.h"
#include "screening_screen/holdings_issue_popup.h"
#include "ui_common/app_config.h"
#include "ui_common/error_box.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace app {
namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

QString color_style(const char* color) {
  return QStringLiteral("color: %1;").arg(QString::fromLatin1(color));
}

// Steady, not wall-clock, time: a change of the system clock cannot distort the elapsed time. Only
// differences between two readings mean anything.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Column {
  const char* heading;
  int width;
  Qt::Alignment align;
};
// The order is shared with the cells built in _fill_table, which takes each cell's alignment from
// the same index. Index 2, the stock name, is also fixed in the constructor (stretching) and in
// _fill_table (tooltip), so moving a column means changing all three places.
constexpr Column COLUMNS[] = {
    {"순위", 45, Qt::AlignCenter},
    {"테마", 150, Qt::AlignLeft | Qt::AlignVCenter},
    {"종목명", 130, Qt::AlignLeft | Qt::AlignVCenter},
    {"코드", 70, Qt::AlignCenter},
    {"현재가", 100, Qt::AlignRight | Qt::AlignVCenter},
    {"52주고가", 100, Qt::AlignRight | Qt::AlignVCenter},
    {"신호", 170, Qt::AlignLeft | Qt::AlignVCenter},
    {"도담점수", 70, Qt::AlignCenter},
    {"합산점수", 70, Qt::AlignCenter},
    {"모멘텀점수", 80, Qt::AlignCenter},
};
// Sets the table's fixed height, not a limit on the list; further rows are reached by scrolling.
constexpr int VISIBLE_ROWS = 16;

QString theme_names() {
  QStringList names;
  for (const std::string& t : screener::THEME_KEYWORDS_KR) names << q(t);
  return names.join(QStringLiteral(" · "));
}

QString note_text() {
  return QStringLiteral(
             "※ '추천'은 관심업종.csv에 등록된 성장 산업 종목 중 '종목 분석' 탭과 완전히 같은 기술 신호·최종판단 "
             "로직을 "
             "돌려서 주의사항 없는 순수 '매수검토' 판정이 나온 종목만 거른 뒤, '순위'·'합산점수' 열 기준(기존판단 "
             "65%+도담점수 35%를 섞은 최종 점수, 100점 만점) 내림차순으로 나열한 것입니다. '도담점수' 열은 "
             "월봉·주봉 추세, 진입 위치, 거래량, 손익비 항목만으로 매긴 도담 점수표 자체 점수(100점 만점)를 참고용으로 "
             "보여주는 것이라, '합산점수' 기준인 화면 순서와는 다를 수 있습니다. 하락 다이버전스(S-경고) 같은 매도 "
             "신호나, 저항 근접·과열 등으로 '매수검토(주의)' 판정된 종목은 후보 수를 줄이기 위해 자동으로 "
             "빠집니다(그런 종목도 궁금하면 '종목 분석' 탭에서 개별로 확인 가능).\n\n") +
         QStringLiteral(
             "다만 배치로 수백 개를 한 번에 훑다 보니 도담점수 중 기업가치·실적·산업성장성·외국인/기관 수급 "
             "항목(전체 100점 중 40점)까지는 반영하지 못하니, 후보에 뜬 종목은 '종목 분석' 탭에서 한 번 더 "
             "확인하세요(거기서는 전체 100점이 반영됩니다). 성장산업/독점력 판단은 본인이 직접 해야 합니다. 관심 "
             "종목을 추가/삭제하려면 관심업종.csv를 직접 수정하세요.\n\n") +
         QStringLiteral(
             "'지금 스크리닝 실행'은 원하실 때 몇 번이든 다시 눌러 새로 조회할 수 있습니다 — 매달 1회는 권장 "
             "주기일 뿐 횟수 제한이 아닙니다. 프로그램을 새로 열면 이 목록은 항상 비어서 시작하고(예전 실행 결과를 "
             "자동으로 다시 보여주지 않음), 결과 중 필요 없는 종목은 선택 후 '선택 삭제'로 화면에서 지울 수 있습니다.");
}

// The height of one row as the view draws it, measured on a sample row.
int row_height(QTreeWidget* t) {
  // The probe has to be row 0 to be the one measured, so the table must still be empty here. The
  // font height is a lower bound in case the view gives no useful hint. Deleting the item also
  // takes it out of the tree.
  auto* probe = new QTreeWidgetItem(QStringList{QStringLiteral("가0")});
  t->addTopLevelItem(probe);
  const int h = std::max(t->sizeHintForRow(0), QFontMetrics(t->font()).height());
  delete probe;
  return h;
}

// A run's end as the worker hands it back.
struct RunOutcome {
  // Stays empty when sources_down is set, since the run then ended by an exception and returned no
  // list.
  std::vector<screener::Hit> hits;
  // True also when the stop request came after the last stock but before the flag was read; such a
  // result is shown as stopped and not saved.
  bool stopped = false;
  std::optional<std::string> sources_down;  // the price sources' outage, in its own words
};

}  // namespace

// Only builds and wires the widgets; no screening starts until the button is pressed. The select
// callback may be empty, and _open_first_selected checks for that. screen_fn and clock get working
// defaults that can be replaced before a run.
RecommendTab::RecommendTab(QWidget* parent, SelectFn select)
    : QWidget(parent),
      on_select_stock(std::move(select)),
      screen_fn([](const screener::ProgressFn& p, const screener::UniverseFn& u, const screener::StopFn& s) {
        return screener::screen_all_themes(p, u, s);
      }),
      clock(&steady_seconds) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(16, 16, 16, 16);
  v->setSpacing(8);

  auto* header = new QHBoxLayout();
  auto* title = new QLabel(QStringLiteral("실시간 추천종목 (최종판단 순수 '매수' 종목만, 점수 순 전체 표기)"), this);
  title->setFont(ui::ui_font(13, true));
  header->addWidget(title);
  header->addStretch(1);
  issue_button = new QPushButton(QStringLiteral("✨ 보유종목 이슈 ✨"), this);
  issue_button->setFont(ui::ui_font(10, true));
  issue_button->setCursor(Qt::PointingHandCursor);
  connect(issue_button, &QPushButton::clicked, this, ui::guarded("_open_issue_popup", [this] { _open_issue_popup(); }));
  header->addWidget(issue_button);
  v->addLayout(header);

  description_label = new QLabel(
      QStringLiteral("성장 산업 대상: %1  (관심업종.csv에 직접 등록한 종목만)\n+ 성장 산업 여부와 상관없이 코스피 상위 "
                     "%2개·코스닥 상위 %3개·나스닥 상위 %4개, S&P500 상위 %5개도 항상 대상에 포함")
          .arg(theme_names())
          .arg(screener::KOSPI_TOP_N)
          .arg(screener::KOSDAQ_TOP_N)
          .arg(screener::NASDAQ_TOP_N)
          .arg(screener::SP500_TOP_N),
      this);
  description_label->setFont(ui::ui_font(10, true));
  description_label->setStyleSheet(color_style(ui::ACCENT));
  v->addWidget(description_label);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(6);
  run_button = new QPushButton(QStringLiteral("지금 스크리닝 실행"), this);
  connect(run_button, &QPushButton::clicked, this, ui::guarded("run_screen", [this] { run_screen(); }));
  buttons->addWidget(run_button);
  stop_button = new QPushButton(QStringLiteral("중지"), this);
  connect(stop_button, &QPushButton::clicked, this, ui::guarded("_stop_screen", [this] { _stop_screen(); }));
  buttons->addWidget(stop_button);
  remove_button = new QPushButton(QStringLiteral("선택 삭제"), this);
  connect(remove_button, &QPushButton::clicked, this,
          ui::guarded("remove_selected_hits", [this] { remove_selected_hits(); }));
  buttons->addWidget(remove_button);
  buttons->addStretch(1);
  v->addLayout(buttons);

  auto* progress_row = new QHBoxLayout();
  progress_bar = new QProgressBar(this);
  // A range of 0 to 1 at value 0 draws an empty, still bar. A range of 0 to 0 would start the busy
  // animation before any run.
  progress_bar->setRange(0, 1);
  progress_bar->setValue(0);
  progress_bar->setTextVisible(false);
  progress_row->addWidget(progress_bar, 1);
  progress_label = new QLabel(this);
  progress_label->setStyleSheet(color_style(ui::MUTED));
  // Room for the longest label, so that the bar does not jump as the numbers grow.
  progress_label->setMinimumWidth(
      QFontMetrics(progress_label->font())
          .horizontalAdvance(QStringLiteral("9999/9999 (9999건 발견) · 경과 99분 59초 · 남은 시간 약 99분 59초")) +
      8);
  progress_row->addWidget(progress_label);
  v->addLayout(progress_row);

  status_label = new QLabel(QStringLiteral("아직 생성된 추천이 없습니다. '지금 스크리닝 실행'을 눌러주세요."), this);
  status_label->setStyleSheet(color_style(ui::MUTED));
  v->addWidget(status_label);

  table = new QTreeWidget(this);
  table->setColumnCount(static_cast<int>(std::size(COLUMNS)));
  QStringList headings;
  for (const Column& c : COLUMNS) headings << QString::fromUtf8(c.heading);
  table->setHeaderLabels(headings);
  table->setRootIsDecorated(false);
  table->setUniformRowHeights(true);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->header()->setStretchLastSection(false);
  for (int i = 0; i < table->columnCount(); ++i) {
    table->setColumnWidth(i, COLUMNS[i].width);
    table->headerItem()->setTextAlignment(i, Qt::AlignCenter);
  }
  // The name takes the width the other columns leave; a name still too long is whole in its tooltip.
  table->header()->setSectionResizeMode(2, QHeaderView::Stretch);
  table->viewport()->setCursor(Qt::PointingHandCursor);
  // Two filters are needed because mouse presses arrive at the viewport while key presses arrive
  // at the table itself.
  table->viewport()->installEventFilter(this);
  table->installEventFilter(this);
  const int row_h = row_height(table);
  // Header, visible rows and the frame on both edges. With a header of 24, rows of 20 and a frame
  // of 1 this gives 24 + 20 * 16 + 2 = 346 pixels.
  table->setFixedHeight(table->header()->sizeHint().height() + row_h * VISIBLE_ROWS + 2 * table->frameWidth());
  connect(table, &QTreeWidget::itemSelectionChanged, this,
          ui::guarded("hit selection", [this] { _on_selection_changed(); }));
  v->addWidget(table);

  auto* hint = new QLabel(QStringLiteral("※ 종목을 클릭하면 별도 창에서 바로 분석됩니다."), this);
  hint->setStyleSheet(color_style(ui::ACCENT));
  v->addWidget(hint);

  auto* note = new QLabel(note_text(), this);
  note->setStyleSheet(color_style(ui::MUTED));
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  note->setMaximumWidth(1160);
  v->addWidget(note);
  v->addStretch(1);

  blink_timer = new QTimer(this);
  blink_timer->setInterval(BLINK_MS);
  connect(blink_timer, &QTimer::timeout, this, ui::guarded("blink", [this] {
            blink_on = !blink_on;
            _apply_blink();
          }));
  // Applied once by hand, as the timer's first tick comes only after a full interval and the
  // button would be unstyled until then.
  _apply_blink();
  blink_timer->start();

  wait_timer = new QTimer(this);
  wait_timer->setInterval(WAIT_POLL_MS);
  connect(wait_timer, &QTimer::timeout, this, ui::guarded("wait", [this] {
            // The enabled run button is the sign that the run has ended, since both _screen_done
            // and _screen_failed enable it. The timer then stops itself without touching the
            // label, so the final text stays.
            if (run_button->isEnabled()) {
              wait_timer->stop();
              return;
            }
            // Draws the same progress again with a fresh wait text, so a wait shows up or goes
            // away even while no stock finishes.
            _set_progress_text(_progress_base);
          }));
}

void RecommendTab::_set_progress_text(const QString& text) {
  // The base is kept without the wait text. The timer passes it back in here, and a stored suffix
  // would be appended again at each tick.
  _progress_base = text;
  const std::string wait = market_data::throttle_wait_text();
  progress_label->setText(wait.empty() ? text : text + QStringLiteral(" · ") + q(wait));
}

// A run still going stops after its next finished stock (run_async sets its flag when the tab
// goes); its outcome finds no tab.
RecommendTab::~RecommendTab() = default;

// Sets the whole style sheet each time, with the background used for both the normal and the
// pressed state, so pressing the button does not break the current colour.
void RecommendTab::_apply_blink() {
  const QString bg = QString::fromLatin1(blink_on ? "#fff59d" : "#ffffff");
  issue_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 2px outset #c8c8c8; "
                                             "padding: 4px 12px; } QPushButton:pressed { background: %1; }")
                                  .arg(bg, QString::fromLatin1(ui::PRICE_UP_COLOR)));
}

// ---------------------------------------------------------------- the list

void RecommendTab::_show_hits(const std::vector<screener::Hit>& list, const QString& header) {
  _fill_table(list);
  // `hits` already holds the new list here, because _fill_table has just copied it.
  status_label->setText(hits.empty() ? header + QStringLiteral("  —  조건에 해당하는 종목이 없습니다.") : header);
}

void RecommendTab::_fill_table(const std::vector<screener::Hit>& list) {
  // The list is copied before the rows are built, so that hits[i] and row i match as soon as the
  // table is filled.
  hits = list;
  const QSignalBlocker quiet(table);  // a redraw is no choice of the user
  table->clear();
  for (size_t i = 0; i < hits.size(); ++i) {
    const screener::Hit& h = hits[i];
    const QStringList cells{QString::number(i + 1),
                            q(h.theme),
                            q(h.name),
                            q(h.code),
                            q(core::format_price(h.code, h.price)),
                            q(core::format_price(h.code, h.high_52w)),
                            q(h.signal),
                            q(numfmt::format(h.dodam_score, ".0f")),
                            q(numfmt::format(h.blended_score, ".1f")),
                            q(numfmt::format(h.score, ".2f"))};
    auto* item = new QTreeWidgetItem(cells);
    // Indexes COLUMNS by cell, so there must not be more cells than columns.
    for (int c = 0; c < cells.size(); ++c) item->setTextAlignment(c, COLUMNS[c].align);
    item->setToolTip(2, cells[2]);
    table->addTopLevelItem(item);
  }
}

void RecommendTab::_clear_with_message(const QString& message) {
  hits.clear();
  // Clearing drops the selection; without the blocker that could reach _on_selection_changed as if
  // the user had clicked.
  const QSignalBlocker quiet(table);
  table->clear();
  status_label->setText(message);
}

// ---------------------------------------------------------------- a run

void RecommendTab::run_screen() {
  _screen_running = true;
  // The disabled button is what keeps a second run from being started by a click; this method does
  // not check for a running one itself.
  run_button->setEnabled(false);
  progress_bar->setRange(0, 0);  // the toolkit's indeterminate (animated) mode
  _set_progress_text(QStringLiteral("국내+나스닥 관심 종목 목록을 불러오는 중..."));
  wait_timer->start();
  // Must come before _clear_with_message, which empties `hits`. _screen_failed puts this copy back
  // when the price sources are down.
  _hits_before_run = hits;
  _clear_with_message(QStringLiteral("스크리닝을 시작합니다. 잠시만 기다려주세요..."));

  // The tab can be destroyed while the worker still runs, so the worker holds a QPointer, which
  // turns null then, instead of `this`. It also takes its own copies of screen_fn and clock, so
  // replacing those members does not affect a run under way.
  QPointer<RecommendTab> self(this);
  _screen_stop_event = ui::run_async(
      this,
      [self, run = screen_fn, now = clock](const core::StopFlag& stop) {
        const double start = now();
        const screener::UniverseFn universe = [self](const std::vector<screener::UniverseEntry>& u) {
          // Only the count crosses to the UI thread; the entries themselves are not needed there.
          ui::post_to_ui(self, [self, total = u.size()] { self->_universe_ready(total); });
        };
        const screener::ProgressFn progress = [self, &now, start](size_t finished, size_t total,
                                                                  const std::vector<screener::Hit>& so_far) {
          const double elapsed = now() - start;
          // Assumes the remaining stocks take the average time of the finished ones. With 30 of
          // 120 done in 45 seconds: 45 / 30 * 90 = 135 seconds left. Nothing finished yet gives 0
          // and avoids a division by zero.
          const double left =
              finished > 0 ? elapsed / static_cast<double>(finished) * static_cast<double>(total - finished) : 0.0;
          // The run keeps appending to its own list: hand over a copy.
          ui::post_to_ui(self, [self, finished, total, copy = so_far, elapsed, left] {
            self->_screen_progress(finished, total, copy, elapsed, left);
          });
        };
        // Reads the same flag that _stop_screen sets, so the run sees a stop request the next time
        // it asks.
        const screener::StopFn should_stop = [&stop] { return stop.is_set(); };
        RunOutcome out;
        try {
          out.hits = run(progress, universe, should_stop);
        } catch (const screener::PriceSourcesDown& e) {
          // Told apart from other failures: the rows shown before the run come back.
          out.sources_down = e.what();
          // Returned as a normal outcome, because the error callback receives only a text and
          // could not tell this case from the others. Returning here also skips the save.
          return out;
        }
        out.stopped = stop.is_set();
        // A stopped run covers only part of the universe, so its hits must not be stored as a full
        // result. The save happens on the worker, before the outcome reaches the UI.
        if (!out.stopped) screener::save_top3_cache(out.hits);
        return out;
      },
      [this](RunOutcome out) {
        if (out.sources_down)
          _screen_failed(*out.sources_down, true);
        else
          _screen_done(out.hits, out.stopped);
      },
      [this](const std::string& error) { _screen_failed(error); });
}

// Ends the busy animation that run_screen started, now that the number of stocks is known.
void RecommendTab::_universe_ready(size_t total) {
  // Qt reads a maximum of 0 as its busy mode: an empty universe keeps a still, empty bar.
  progress_bar->setRange(0, std::max(1, static_cast<int>(total)));
  progress_bar->setValue(0);
  _set_progress_text(QStringLiteral("0/%1 시작...").arg(total));
  _clear_with_message(QStringLiteral("총 %1개 종목을 스크리닝합니다. 종목당 1~2초 정도 걸리니\n수 분 정도 소요될 수 "
                                     "있습니다. (진행률은 위 막대에서 확인하세요)")
                          .arg(total));
}

void RecommendTab::_screen_progress(size_t finished, size_t total, std::vector<screener::Hit> so_far, double elapsed,
                                    double left) {
  // Still 0 only if no universe size has been set yet; the total that comes with the progress then
  // ends the busy mode.
  if (progress_bar->maximum() == 0) progress_bar->setRange(0, std::max(1, static_cast<int>(total)));
  progress_bar->setValue(static_cast<int>(finished));
  _set_progress_text(QStringLiteral("%1/%2 (%3건 발견) · 경과 %4 · 남은 시간 약 %5")
                         .arg(finished)
                         .arg(total)
                         .arg(so_far.size())
                         .arg(q(ui::_fmt_duration(elapsed)), q(ui::_fmt_duration(left))));
  // The hits arrive in the run's own working order. The parameter is taken by value, so ranking it
  // here leaves the caller's list alone.
  screener::rank_hits(so_far);
  _show_hits(so_far, QStringLiteral("[진행 중 %1/%2 — 지금까지 %3건 발견, 계속 검색 중입니다]")
                         .arg(finished)
                         .arg(total)
                         .arg(so_far.size()));
  // Emitted last, so a listener finds the bar, the labels and the table already updated.
  Q_EMIT progress_shown();
}

void RecommendTab::_screen_done(const std::vector<screener::Hit>& result, bool stopped) {
  _screen_running = false;
  run_button->setEnabled(true);
  // Without a fixed range the busy animation would go on after the run has ended.
  if (progress_bar->maximum() == 0) progress_bar->setRange(0, 1);  // a stop before the universe came
  const QString date = q(core::iso_date(core::today_local()));
  if (stopped) {
    progress_label->setText(QStringLiteral("중지됨"));
    _show_hits(result, QStringLiteral("[%1 중지됨 — 끝까지 훑지 않아 저장은 안 됐습니다. 지금까지 찾은 %2건]")
                           .arg(date)
                           .arg(result.size()));
  } else {
    // Filled to the maximum rather than to a count, so an empty universe, with its range of 0 to
    // 1, also ends on a full bar. A stopped run leaves the bar where it was.
    progress_bar->setValue(progress_bar->maximum());
    progress_label->setText(QStringLiteral("완료"));
    _show_hits(result, QStringLiteral("[%1 실행 — 방금 최신 시세로 조회한 결과입니다]").arg(date));
  }
  Q_EMIT screen_ended();
}

void RecommendTab::_screen_failed(const std::string& message, bool sources_down) {
  // Its destructor emits screen_ended on every way out of this method, an exception included, and
  // only after the failure has been shown.
  struct Ended {
    RecommendTab* t;
    ~Ended() { Q_EMIT t->screen_ended(); }
  } ended{this};
  _screen_running = false;
  run_button->setEnabled(true);
  if (progress_bar->maximum() == 0) progress_bar->setRange(0, 1);
  progress_bar->setValue(0);
  progress_label->setText(QString());
  if (sources_down) {
    // The run's own view (entries that could not be checked) says nothing; the last good rows do.
    _fill_table(_hits_before_run);
    status_label->setText(ui::plain_reason(message));
  }
  // Comes last, so the run button is usable and the bar reset by the time the failure is shown.
  // The user gets the plain reason with a hint to retry, and the full message is passed along as
  // well.
  ui::show_failure(this, QStringLiteral("스크리닝 실패"),
                   ui::plain_reason(message) + QStringLiteral("\n잠시 후 '지금 스크리닝 실행'을 다시 눌러 주세요."),
                   message);
}

void RecommendTab::_stop_screen() {
  // With no run going there is nothing to wait for: the last outcome stays on the label.
  if (!_screen_running) return;
  // This is only a request: _screen_running and the run button stay as they are until the worker
  // returns and _screen_done is called. The pointer is null until a run has been started.
  if (_screen_stop_event) _screen_stop_event->set();
  progress_label->setText(QStringLiteral("중지 요청됨 — 진행 중인 종목까지 마치고 멈춥니다..."));
}

// ---------------------------------------------------------------- rows

bool RecommendTab::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the press before the view changes the selection, so the flag is ready when the
  // selection signal arrives. The press is not consumed, and the view still selects the row.
  if (watched == table->viewport() && event->type() == QEvent::MouseButtonPress) {
    // Ctrl/Shift-click gathers rows for 선택 삭제; a plain click opens the stock.
    const auto* press = static_cast<QMouseEvent*>(event);
    _plain_click = press->button() == Qt::LeftButton &&
                   !(press->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier));
  } else if (watched == table && event->type() == QEvent::KeyPress) {
    _plain_click = false;  // arrows and Shift+arrows only select
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      _open_first_selected();
      // Consumes Enter, so the view does not also react to it. Other keys pass on and move the
      // selection as usual.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void RecommendTab::_on_selection_changed() {
  if (!_plain_click) return;
  // Used up by the first change, so one click opens at most one stock and a later change by other
  // means opens none.
  _plain_click = false;
  _open_first_selected();
}

void RecommendTab::_open_first_selected() {
  int first = -1;
  // selectedItems promises no row order, so the topmost row is searched for: with rows 7 and 3
  // selected, row 3 is opened. With no selection `first` stays -1 and nothing happens.
  for (QTreeWidgetItem* it : table->selectedItems()) {
    const int r = table->indexOfTopLevelItem(it);
    if (r >= 0 && (first < 0 || r < first)) first = r;
  }
  if (first < 0 || static_cast<size_t>(first) >= hits.size()) return;
  if (on_select_stock) on_select_stock(hits[static_cast<size_t>(first)].code, hits[static_cast<size_t>(first)].name);
}

void RecommendTab::remove_selected_hits() {
  std::vector<int> rows;
  for (QTreeWidgetItem* it : table->selectedItems()) rows.push_back(table->indexOfTopLevelItem(it));
  if (rows.empty()) return;
  // Reverse iterators sort in descending order. Rows must go from the bottom up, as each removal
  // shifts the ones below: with rows 1 and 4, removing 1 first would turn 4 into 3 and the wrong
  // stock would go.
  std::sort(rows.rbegin(), rows.rend());
  // Removing selected rows changes the selection, which must not be taken for a click that opens a
  // stock.
  const QSignalBlocker quiet(table);
  for (int r : rows) {
    // takeTopLevelItem hands over ownership of the item, so it has to be deleted here.
    delete table->takeTopLevelItem(r);
    // Erases the same index from `hits`, so that later clicks still find the stock shown in their
    // row.
    if (r >= 0 && static_cast<size_t>(r) < hits.size()) hits.erase(hits.begin() + r);
  }
}

void RecommendTab::_open_issue_popup() {
  // No pointer is kept, as the window shows itself and deletes itself on closing. Its parent is
  // the top-level window and not this tab.
  new HoldingsIssuePopup(window());
}

}  // namespace app
