/*
 * Builds the tab from a chart column, a result column and, unless the search is hidden, a column
 * of market lists, and drives one analysis at a time. A stock chosen in the search box or a list
 * goes through _pick_stock to run_analysis, which works in the background and reports to
 * _analyze_outcome. A serial number decides which run may still paint. The selected stock can be
 * ahead of last_result, the one on screen, until a run succeeds; a stopped or failed run sets the
 * selection back.
 */
#include "analysis_screen/chart_analysis_tab.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <functional>
#include <thread>

#include "analysis_screen/analysis_report.h"
#include "analysis_screen/chart_data.h"
#include "analysis_screen/chart_panel.h"
#include "analysis_screen/sector_browser_window.h"
#include "analysis_screen/signal_history_view.h"
#include "company_screen/company_info_window.h"
#include "engine/verdict.h"
#include "holdings/stock_lists.h"
#include "platform/storage.h"
#include "screening/universe.h"
#include "ui_common/app_config.h"
#include "ui_common/stock_search_box.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace app {
namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}
std::string s(const QString& t) {
  return t.toStdString();
}

QString color_style(const char* color) {
  return QStringLiteral("color: %1;").arg(QString::fromLatin1(color));
}

// This text is also a marker: _market_lists_done recognises a list still waiting by it, so the row
// must be created and compared with the same constant.
constexpr const char* PLACEHOLDER_ROW = "검색 중...";
constexpr const char* FAILED_ROW = "불러오기 실패(점검/네트워크)";
// These are tab labels and lookup keys at once: results and errors of get_top_lists are matched to
// a tree by exactly these names.
constexpr const char* MARKETS[] = {"코스피", "코스닥", "S&P500", "나스닥"};

constexpr double kKeyZoomIn = 0.85, kKeyZoomOut = 1.15;
constexpr double kKeyPanShare = 0.1;

}  // namespace

const char* const ChartAnalysisTab::KEYBOARD_HELP =
    "키보드: Ctrl+F 검색창, Ctrl+1/2/3 일봉/주봉/월봉, +/− 확대/축소, ←/→ 이동, Home 처음 보기, Esc 중지, "
    "T 추세선 모드, Delete 선 지우기";

// The order matters: the shortcuts test whether an entry exists and act on the chart and period
// buttons, and the lists need their trees. With hide_search the search row, hint and market column
// are not built, so code using their widgets tests for null first.
ChartAnalysisTab::ChartAnalysisTab(QWidget* parent, bool hide_search) : QWidget(parent), hide_search_(hide_search) {
  _build_ui();
  _build_shortcuts();
  if (!hide_search_) _load_market_lists();
}

ChartAnalysisTab::~ChartAnalysisTab() {
  // A run still under way stops at its next checkpoint; its outcome finds no tab and is dropped.
  if (_analyze_stop_event) _analyze_stop_event->set();
}

// ---------------------------------------------------------------- layout

void ChartAnalysisTab::_build_ui() {
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  outer->setSpacing(12);
  // The left column comes first because building the result column connects signals of the chart
  // created there. It alone has a stretch factor, so extra window width goes to the chart while
  // the other columns keep their fixed widths.
  outer->addWidget(_build_left_column(), 1);
  outer->addWidget(_build_result_column(), 0);
  if (!hide_search_) outer->addWidget(_build_market_column(), 0);
}

void ChartAnalysisTab::_build_shortcuts() {
  // Keys typed into the entry stay there: a line edit claims the printable keys and its
  // editing keys before a shortcut sees them.
  auto add = [this](const QKeySequence& key, const char* name, std::function<void()> fn) {
    auto* sc = new QShortcut(key, this);
    // Active while the focus is in this tab or one of its child widgets, so the same keys stay
    // free for other parts of the window.
    sc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(sc, &QShortcut::activated, this, ui::guarded(name, std::move(fn)));
    shortcuts.push_back(sc);
  };
  // Without a search row there is no entry to focus, and Ctrl+F is left unclaimed.
  if (entry)
    add(QKeySequence(Qt::CTRL | Qt::Key_F), "focus_search", [this] {
      entry->setFocus(Qt::ShortcutFocusReason);
      entry->selectAll();
    });
  // The button id, the digit key and the Period value run in step: i = 2 is Ctrl+3, the third
  // button and the third period. setChecked does not emit idClicked, which is why the chart has to
  // be told separately here.
  for (int i = 0; i < 3; ++i)
    add(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)), "period", [this, i] {
      period_group->button(i)->setChecked(true);
      chart->set_period(static_cast<ChartPanel::Period>(i));
    });
  // On many keyboards plus is Shift with the equals key; taking both lets the key zoom in without
  // Shift.
  for (QKeySequence k : {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)})
    add(k, "zoom_in", [this] { chart->zoom_view(kKeyZoomIn); });
  add(QKeySequence(Qt::Key_Minus), "zoom_out", [this] { chart->zoom_view(kKeyZoomOut); });
  add(QKeySequence(Qt::Key_Left), "pan_left", [this] { chart->pan_view(-kKeyPanShare); });
  add(QKeySequence(Qt::Key_Right), "pan_right", [this] { chart->pan_view(kKeyPanShare); });
  add(QKeySequence(Qt::Key_Home), "reset_view", [this] { chart->reset_view(); });
  // Also registered when the stop button is absent, making it the only way to stop a run there.
  // Without a run under way _stop_analysis does nothing.
  add(QKeySequence(Qt::Key_Escape), "stop", [this] { _stop_analysis(); });
  add(QKeySequence(Qt::Key_T), "draw_mode", [this] { chart->toggle_draw_mode(); });
  add(QKeySequence(Qt::Key_Delete), "clear_lines", [this] { chart->clear_trend_lines(); });
}

QWidget* ChartAnalysisTab::_build_left_column() {
  auto* col = new QWidget(this);
  auto* v = new QVBoxLayout(col);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);

  // The search row and the action row share one line when the column is wide enough, else the
  // action row goes under the search row (see eventFilter).
  top_area_ = new QWidget(col);
  // Ignoring the horizontal size hint keeps a long status text from widening the column; the
  // minimum width set further down takes over that role.
  top_area_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  top_layout_ = new QBoxLayout(QBoxLayout::LeftToRight, top_area_);
  top_layout_->setContentsMargins(0, 0, 0, 0);
  top_layout_->setSpacing(6);
  if (!hide_search_) {
    search_row_ = new QHBoxLayout();
    search_row_->setSpacing(6);
    search_row_->addWidget(new QLabel(QStringLiteral("종목명 또는 코드:"), top_area_));
    search_box = new ui::StockSearchBox({.button = QStringLiteral("검색"),
                                         .searching = QStringLiteral("종목 찾는 중..."),
                                         .choose = QStringLiteral("%1건 찾음 — 목록에서 선택하세요"),
                                         .entry_chars = 22,
                                         .entry_point_size = 11,
                                         .spacing = 6},
                                        top_area_);
    // Shortcuts to the search box's own widgets. They stay null when the search is hidden, and the
    // suggestions list is later moved into this column's layout, under the chart.
    entry = search_box->entry;
    search_button = search_box->button;
    suggestions = search_box->suggestions;
    connect(search_box, &ui::StockSearchBox::picked, this,
            ui::guarded("search_pick",
                        [this](const std::string& code, const std::string& name) { _pick_stock(code, name); }));
    connect(search_box, &ui::StockSearchBox::status, this,
            ui::guarded("search_status", [this](const QString& text, bool busy) { _set_status(text, busy); }));
    // Passed on unchanged, so a listener needs to know only the tab and not its search box.
    connect(search_box, &ui::StockSearchBox::ended, this, &ChartAnalysisTab::search_ended);
    search_row_->addWidget(search_box);
    stop_button = new QPushButton(QStringLiteral("중지"), top_area_);
    connect(stop_button, &QPushButton::clicked, this, ui::guarded("_stop_analysis", [this] { _stop_analysis(); }));
    search_row_->addWidget(stop_button);
  }
  action_row_ = new QHBoxLayout();
  action_row_->setSpacing(6);
  company_button = new QPushButton(QStringLiteral("기업정보 보기"), top_area_);
  // Stays off until _analyze_done has a first result; after that it is not switched off again,
  // since a failed run leaves the earlier result in place.
  company_button->setEnabled(false);
  connect(company_button, &QPushButton::clicked, this,
          ui::guarded("show_company_info", [this] { show_company_info(); }));
  action_row_->addWidget(company_button);
  watchlist_button = new QPushButton(QStringLiteral("⭐ 관심종목 추가"), top_area_);
  watchlist_button->setEnabled(false);
  connect(watchlist_button, &QPushButton::clicked, this,
          ui::guarded("add_to_watchlist", [this] { add_to_watchlist(); }));
  action_row_->addWidget(watchlist_button);
  sector_button = new QPushButton(QStringLiteral("업종별 종목 찾기"), top_area_);
  connect(sector_button, &QPushButton::clicked, this,
          ui::guarded("open_sector_browser", [this] { open_sector_browser(); }));
  action_row_->addWidget(sector_button);
  status_label = new QLabel(top_area_);
  status_label->setStyleSheet(color_style(ui::MUTED));
  // Takes what the row leaves and wraps there rather than cutting a text off.
  status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_label->setWordWrap(true);
  // Leaves room for about sixteen average characters. Because the label's own width hint is
  // ignored, this floor is what keeps the buttons from squeezing it to nothing.
  status_label->setMinimumWidth(QFontMetrics(status_label->font()).averageCharWidth() * 16);
  action_row_->addWidget(status_label, 1);
  if (search_row_) top_layout_->addLayout(search_row_);
  top_layout_->addLayout(action_row_, 1);
  // The wider of the two rows is the floor, so both fit when stacked: rows of 420 and 380 pixels
  // give 420. Their sum would forbid the narrow layout altogether.
  top_area_->setMinimumWidth(
      std::max(search_row_ ? search_row_->sizeHint().width() : 0, action_row_->sizeHint().width()));
  // The column is watched rather than top_area_ itself, because the width on offer decides the
  // layout; eventFilter recognises it as the parent of top_area_.
  col->installEventFilter(this);
  v->addWidget(top_area_);

  if (!hide_search_) {
    hint_label = new QLabel(
        QStringLiteral("예) 삼성전자, NVDA, 005930 처럼 이름이나 코드 일부만 입력해도 자동으로 찾아드려요."), col);
    hint_label->setStyleSheet(color_style(ui::MUTED));
    hint_label->setWordWrap(true);
    v->addWidget(hint_label);
  }

  auto* kinds = new QHBoxLayout();
  kinds->setSpacing(6);
  kinds->addWidget(new QLabel(QStringLiteral("차트 종류:"), col));
  // Each button's id is its index in PERIODS and is cast straight to ChartPanel::Period, so the
  // two must keep the same order.
  period_group = new QButtonGroup(col);
  for (int i = 0; i < static_cast<int>(ChartPanel::PERIODS.size()); ++i) {
    auto* rb = new QRadioButton(QString::fromUtf8(ChartPanel::PERIODS[static_cast<size_t>(i)]), col);
    period_group->addButton(rb, i);
    kinds->addWidget(rb);
  }
  // The initial check emits no idClicked, which matters because the chart does not exist yet at
  // this point. The handler below reads the chart member only when a button is clicked.
  period_group->button(0)->setChecked(true);
  connect(period_group, &QButtonGroup::idClicked, this,
          ui::guarded("period", [this](int id) { chart->set_period(static_cast<ChartPanel::Period>(id)); }));
  kinds->addStretch(1);
  v->addLayout(kinds);

  chart = new ChartPanel(col);
  v->addWidget(chart, 1);
  chart->show_placeholder(QStringLiteral("종목명이나 코드를 입력하고 '검색'을 눌러주세요."));

  // Under the chart: the switches of the price averages and the mouse hint.
  auto* averages = new QHBoxLayout();
  averages->setSpacing(6);
  averages->addWidget(new QLabel(QStringLiteral("이동평균:"), col));
  // The index identifies the average in set_average_shown as well, so box i, its colour and its
  // line all come from the same PRICE_AVERAGES entry.
  for (size_t i = 0; i < PRICE_AVERAGES.size(); ++i) {
    auto* box = new QCheckBox(QString::number(PRICE_AVERAGES[i].n), col);
    // Checked before the signal is connected, so building the box does not call into the chart.
    box->setChecked(true);
    // The box's text in its line's colour: the legend of the switch.
    box->setStyleSheet(color_style(PRICE_AVERAGES[i].color));
    connect(box, &QCheckBox::toggled, this,
            ui::guarded("average", [this, i](bool on) { chart->set_average_shown(i, on); }));
    averages->addWidget(box);
    average_boxes.push_back(box);
  }
  mouse_hint =
      new QLabel(QStringLiteral("   (마우스 휠: 확대/축소, 드래그: 이동, 추세선 모드 중 우클릭: 점 취소)"), col);
  mouse_hint->setStyleSheet(color_style(ui::MUTED));
  mouse_hint->setWordWrap(true);  // two lines in a narrow column rather than a cut
  mouse_hint->setToolTip(QString::fromUtf8(KEYBOARD_HELP));
  averages->addWidget(mouse_hint, 1);
  v->addLayout(averages);

  if (!hide_search_) {
    // Fixes the list at six rows: a font height of 16 makes 20 per row, and a frame of 1 adds 2,
    // for 122 pixels in all.
    const int row_h = QFontMetrics(suggestions->font()).height() + 4;
    suggestions->setFixedHeight(row_h * 6 + 2 * suggestions->frameWidth());
    v->addWidget(suggestions);
  }
  return col;
}

QWidget* ChartAnalysisTab::_build_result_column() {
  auto* col = new QWidget(this);
  col->setFixedWidth(360);
  auto* v = new QVBoxLayout(col);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);

  auto* tools = new QHBoxLayout();
  reset_chart_button = new QPushButton(QStringLiteral("차트 초기화"), col);
  connect(reset_chart_button, &QPushButton::clicked, this, ui::guarded("reset_view", [this] { chart->reset_view(); }));
  draw_button = new QPushButton(QStringLiteral("추세선 그리기: OFF"), col);
  connect(draw_button, &QPushButton::clicked, this, ui::guarded("draw_mode", [this] { chart->toggle_draw_mode(); }));
  // The label follows the chart's signal instead of the click, so it is also right when the mode
  // was switched with the T key.
  connect(chart, &ChartPanel::draw_mode_changed, this, [this](bool on) {
    draw_button->setText(on ? QStringLiteral("추세선 그리기: ON") : QStringLiteral("추세선 그리기: OFF"));
  });
  clear_lines_button = new QPushButton(QStringLiteral("선 지우기"), col);
  connect(clear_lines_button, &QPushButton::clicked, this,
          ui::guarded("clear_trend_lines", [this] { chart->clear_trend_lines(); }));
  tools->addWidget(reset_chart_button);
  tools->addWidget(draw_button);
  tools->addWidget(clear_lines_button);
  tools->addStretch(1);
  v->addLayout(tools);

  result_tabs = new QTabWidget(col);
  result_pane = new QTextEdit(result_tabs);
  result_pane->setReadOnly(true);
  result_pane->setFont(ui::ui_font(10));
  result_pane->setLineWrapMode(QTextEdit::WidgetWidth);
  result_pane->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  result_pane->setFrameShape(QFrame::Panel);
  result_pane->setFrameShadow(QFrame::Sunken);
  result_pane->setStyleSheet(QStringLiteral("QTextEdit { background: %1; border: 2px groove #c8cfc8; padding: 10px; }")
                                 .arg(QString::fromLatin1(ui::CARD)));
  result_tabs->addTab(result_pane, QStringLiteral("분석 리포트"));
  history_view = new SignalHistoryView(result_tabs);
  result_tabs->addTab(history_view, QStringLiteral("신호 이력"));
  v->addWidget(result_tabs, 1);
  // Needs result_pane, just as _connect_history needs both history_view and the chart from the
  // left column; both calls therefore stand at the end.
  _set_result(QStringLiteral("아직 분석한 종목이 없습니다."));
  _connect_history();
  return col;
}

// Ties the history view and the chart together in one place: the history supplies markers and a
// chosen call, and the chart draws or shows them. Neither widget needs to know the other.
void ChartAnalysisTab::_connect_history() {
  connect(history_view, &SignalHistoryView::history_ready, this, ui::guarded("history_markers", [this] {
            // A call holds only an index into days, so its date and verdict are looked up there.
            // Without a history the list stays empty and is still passed on, which replaces the
            // markers of the stock before.
            std::vector<CallMarker> markers;
            if (const auto h = history_view->history())
              for (const analysis::Call& c : h->calls) markers.push_back({h->days[c.day].date, h->days[c.day].action});
            chart->set_call_markers(std::move(markers));
          }));
  connect(history_view, &SignalHistoryView::markers_toggled, this,
          ui::guarded("history_markers_on", [this](bool on) { chart->set_call_markers_visible(on); }));
  connect(history_view, &SignalHistoryView::call_chosen, this, ui::guarded("history_call", [this](int call) {
            const auto h = history_view->history();
            // The signal carries a plain int, which may be negative or come from a history that
            // has since gone or changed. The sign is tested before the cast, since -1 as size_t
            // would be a huge index.
            if (!h || call < 0 || static_cast<size_t>(call) >= h->calls.size()) return;
            // Calls belong to daily bars, so the period buttons are put on daily before the bar is
            // shown.
            period_group->button(static_cast<int>(ChartPanel::Period::Daily))->setChecked(true);
            chart->show_bar(h->days[h->calls[static_cast<size_t>(call)].day].date);
          }));
}

QWidget* ChartAnalysisTab::_build_market_column() {
  auto* col = new QWidget(this);
  col->setFixedWidth(380);
  auto* v = new QVBoxLayout(col);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  market_notebook = new QTabWidget(col);
  for (const char* market : MARKETS) {
    auto* tree = new QTreeWidget(market_notebook);
    tree->setColumnCount(2);
    tree->setHeaderLabels({QStringLiteral("종목명"), QStringLiteral("코드")});
    tree->headerItem()->setTextAlignment(1, Qt::AlignCenter);
    tree->setColumnWidth(0, 250);
    tree->setColumnWidth(1, 90);
    tree->setRootIsDecorated(false);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->viewport()->setCursor(Qt::PointingHandCursor);
    // The empty code column marks a row that is no stock. The click handler, the selection handler
    // and the placeholder test all rely on it.
    auto* placeholder = new QTreeWidgetItem(tree, {QString::fromUtf8(PLACEHOLDER_ROW), QString()});
    placeholder->setTextAlignment(1, Qt::AlignCenter);
    // The usual path to an analysis: the selection changes, by mouse or arrow key, and the new row
    // is picked. Code that fills or highlights a tree has to block its signals, or it would start
    // runs of its own.
    connect(tree, &QTreeWidget::itemSelectionChanged, this,
            ui::guarded("market_list", [this, tree] { _on_market_selected(tree); }));
    // A click on the row already highlighted changes no selection: it analyses that stock again.
    tree->viewport()->installEventFilter(this);
    // Works with eventFilter, which notes at the press whether the row was already selected. On a
    // new row the note is null, so the selection change alone starts the run and the click does
    // not start a second one. The note is cleared after each click so that it cannot apply to a
    // later one.
    connect(tree, &QTreeWidget::itemClicked, this, ui::guarded("market_list", [this](QTreeWidgetItem* item, int) {
              if (item && item == pressed_highlighted_ && !item->text(1).isEmpty())
                _pick_stock(s(item->text(1)), s(item->text(0)));
              pressed_highlighted_ = nullptr;
            }));
    // "&" would mark a shortcut letter in a tab label ("S&P500").
    market_notebook->addTab(tree, QString::fromUtf8(market).replace(QLatin1Char('&'), QStringLiteral("&&")));
    market_trees.emplace_back(market, tree);
  }
  v->addWidget(market_notebook, 1);
  market_status = new QLabel(QStringLiteral("시가총액 상위 50 불러오는 중..."), col);
  market_status->setWordWrap(true);
  market_status->setMaximumWidth(250);
  market_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  market_status->setStyleSheet(color_style(ui::LOADING_COLOR));
  v->addWidget(market_status);
  return col;
}

// Serves two unrelated jobs: remembering which highlighted row a mouse press hit, and choosing the
// direction of the top rows on resize. It only observes, and the event goes on to its widget as
// usual.
bool ChartAnalysisTab::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    for (const auto& [m, tree] : market_trees)
      if (watched == tree->viewport()) {
        // Read at the press because by the time itemClicked arrives the row is selected either
        // way, and a repeated click could not be told from a first one.
        QTreeWidgetItem* item = tree->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        pressed_highlighted_ = item && item->isSelected() ? item : nullptr;
      }
  }
  if (event->type() == QEvent::Resize && top_area_ && watched == top_area_->parentWidget()) {
    // Width needed for one line, including the gap between the rows: 420 + 6 + 380 makes 806, so a
    // column of 806 pixels puts them side by side and one of 805 stacks them. With no search row
    // only the action row counts, and the minimum width already covers it.
    const int one_line =
        (search_row_ ? search_row_->sizeHint().width() + top_layout_->spacing() : 0) + action_row_->sizeHint().width();
    top_layout_->setDirection(static_cast<QWidget*>(watched)->width() >= one_line ? QBoxLayout::LeftToRight
                                                                                  : QBoxLayout::TopToBottom);
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- market lists

void ChartAnalysisTab::_load_market_lists() {
  // One call loads all the lists. It can succeed in part, so results and errors are handed over
  // together and both may be filled.
  ui::run_async(
      this, [] { return screener::get_top_lists(MARKET_LIST_TOP_N); },
      [this](const screener::TopLists& lists) { _market_lists_done(lists.results, lists.errors); },
      [this](const std::string& error) {
        // A call that failed outright has no market to blame; this reserved name stands for all of
        // them and is tested for in _market_lists_done.
        _market_lists_done({}, {{"전체", error}});
      });
}

// Fills the trees that got results, marks those that failed, and words the status line to match. A
// market may be missing from both arguments; its tree then keeps its waiting row.
void ChartAnalysisTab::_market_lists_done(const MarketLists& results, const MarketErrors& errors) {
  market_lists = results;
  auto tree_of = [this](const std::string& market) -> QTreeWidget* {
    for (const auto& [m, t] : market_trees)
      if (m == market) return t;
    return nullptr;
  };
  // Both the text and the empty code are compared, and a null item counts as no placeholder, so
  // the test also works on an empty tree.
  auto is_placeholder = [](QTreeWidgetItem* item) {
    return item && item->text(0) == QString::fromUtf8(PLACEHOLDER_ROW) && item->text(1).isEmpty();
  };
  for (const auto& [market, stocks] : results) {
    QTreeWidget* tree = tree_of(market);
    // Results for a market that has no tab are skipped.
    if (!tree) continue;
    // Removing and adding rows can change the selection. Unblocked, that would reach
    // _on_market_selected and start an analysis or open its warning.
    QSignalBlocker block(tree);
    if (is_placeholder(tree->topLevelItem(0))) delete tree->takeTopLevelItem(0);
    for (const auto& [code, name] : stocks) {
      auto* item = new QTreeWidgetItem(tree, {q(name), q(code)});
      item->setTextAlignment(1, Qt::AlignCenter);
    }
  }
  // The lists may arrive after a stock was already picked by search, when there were no rows to
  // highlight yet. With nothing selected the empty code just clears the selections.
  _highlight_market_row(selected_code);
  // A failure of the whole call names no market: every list still waiting shows the failure.
  bool all_failed = false;
  for (const auto& [market, _] : errors) all_failed = all_failed || market == "전체";
  for (const auto& [market, tree] : market_trees) {
    // A list fails when it is named itself or when the whole call failed: an error for one market
    // alone leaves the other three rows as they are.
    bool failed = all_failed;
    for (const auto& [m, _] : errors) failed = failed || m == market;
    if (!failed) continue;
    QTreeWidgetItem* first = tree->topLevelItem(0);
    // Only a waiting row is rewritten, so stocks already listed survive an error reported for
    // their market. The code column stays empty, and the row still counts as no stock.
    if (is_placeholder(first)) first->setText(0, QString::fromUtf8(FAILED_ROW));
  }
  if (!errors.empty()) {
    QString failed;
    // Joins the names with commas; the first one gets no separator because the text is still
    // empty.
    for (const auto& [m, _] : errors) failed += (failed.isEmpty() ? QString() : QStringLiteral(", ")) + q(m);
    market_status->setText(QStringLiteral("※ %1 목록을 불러오지 못했습니다(일시적 서비스 점검이나 네트워크 문제일 수 "
                                          "있습니다). 나머지는 정상 표시됩니다.")
                               .arg(failed));
    market_status->setStyleSheet(color_style(ui::DANGER));
  } else {
    market_status->setText(
        QStringLiteral("※ 종목을 클릭하면 바로 분석됩니다. (S&P500은 나스닥·NYSE 상장목록\n기준 근사 순위로, 정밀한 "
                       "시총 순위표는 아닙니다)"));
    market_status->setStyleSheet(color_style(ui::MUTED));
  }
  // Sent after success and failure alike, once the trees and the status line are final.
  Q_EMIT market_lists_ended();
}

// Reached by the user's own selections, since _highlight_market_row and the list filling block the
// tree's signals.
void ChartAnalysisTab::_on_market_selected(QTreeWidget* tree) {
  const auto items = tree->selectedItems();
  if (items.isEmpty()) return;
  const std::string code = s(items.front()->text(1));
  if (code.empty()) {
    // A placeholder or failure row: nothing to analyse.
    selected_code.clear();
    selected_name.clear();
    // With the code now empty this starts nothing and shows the request to choose a stock first.
    run_analysis();
    return;
  }
  _pick_stock(code, s(items.front()->text(0)));
}

// ---------------------------------------------------------------- search

void ChartAnalysisTab::search_stock() {
  // Does nothing in a tab built without the search row.
  if (search_box) search_box->search();
}

// The common entry for search picks, new list selections and repeated clicks. The selection is
// stored first because run_analysis reads it from the members, and the entry, chart and lists are
// brought in line before the run starts.
void ChartAnalysisTab::_pick_stock(const std::string& code, const std::string& name) {
  selected_code = code;
  selected_name = name;
  chart->set_selected_code(code);
  if (suggestions) suggestions->hide();
  if (entry) entry->setText(QStringLiteral("%1 (%2)").arg(q(name), q(code)));
  _highlight_market_row(code);
  run_analysis();
}

// Brings every list in line with one code. The selection is cleared in all trees first, so a row
// chosen in one market does not stay lit when the next stock comes from another; an empty code
// clears them all and selects nothing.
void ChartAnalysisTab::_highlight_market_row(const std::string& code) {
  for (const auto& [m, tree] : market_trees) {
    // Without the block, selecting the row here would call _on_market_selected, which picks the
    // stock again and leads straight back to this method.
    QSignalBlocker block(tree);
    tree->clearSelection();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = tree->topLevelItem(i);
      if (!code.empty() && s(item->text(1)) == code) {
        item->setSelected(true);
        // NoUpdate moves the current row, from which the arrow keys continue, without touching the
        // selection just made.
        tree->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        tree->scrollToItem(item);
        // Ends the search in this tree only. A stock listed under two markets, as can happen with
        // S&P500 and 나스닥, is highlighted in both.
        break;
      }
    }
  }
}

void ChartAnalysisTab::_back_to_shown_stock() {
  // A stopped or failed run leaves the previous stock on screen: the entry, the lists and the
  // buttons follow it again.
  if (!last_result) return;
  // Reached only when a result is on screen. Before the first one there is nothing to return to,
  // and the stopped or failed choice stays selected.
  selected_code = last_result->code.text();
  // The name saved when the result was painted, since selected_name already belongs to the run
  // that did not finish.
  selected_name = shown_name_;
  chart->set_selected_code(selected_code);
  if (entry) entry->setText(QStringLiteral("%1 (%2)").arg(q(selected_name), q(selected_code)));
  _highlight_market_row(selected_code);
}

// ---------------------------------------------------------------- runs

void ChartAnalysisTab::run_analysis() {
  if (selected_code.empty()) {
    QMessageBox::warning(this, QStringLiteral("종목 선택 필요"),
                         QStringLiteral("먼저 종목명이나 코드로 검색해서 종목을 선택해주세요."));
    return;
  }
  // The older run is only asked to stop; it may go on to its next checkpoint and report later. The
  // new serial makes that report harmless: if run 4 ends after run 5 has started, 4 no longer
  // equals run_serial_ and nothing is painted.
  if (_analyze_stop_event) _analyze_stop_event->set();
  const quint64 run = ++run_serial_;
  // Zero means that no run is under way. The serial is raised before it is used, so the first run
  // is number 1.
  running_run_ = run;
  _set_status(QStringLiteral("시세 조회 중..."), true);
  // The run's flag is set by a newer run, by 취소 and when the tab closes.
  _analyze_stop_event = ui::run_async(
      this,
      [hooks = analyze_hooks, code = core::StockCode(selected_code), name = selected_name](const core::StopFlag& flag) {
        // Works on copies of the hooks, code and name, because the members can change on the UI
        // side while the run is going.
        return analysis::analyze_stock(code, name, flag, hooks);
      },
      [this, run](std::shared_ptr<const analysis::AnalysisResult> result) {
        // An empty failure text beside a null result is what _analyze_outcome reads as a
        // cancellation.
        _analyze_outcome(run, std::move(result), {});
      },
      [this, run](const std::string& error) { _analyze_outcome(run, nullptr, error); });
}

void ChartAnalysisTab::_stop_analysis() {
  // Only a run still under way can be cancelled; otherwise the status would wait forever.
  if (!running_run_ || !_analyze_stop_event) return;
  // Only sets the flag. running_run_ stays set until the outcome arrives, and the cancelling text
  // stands until then; a run past its last checkpoint still delivers its result.
  _analyze_stop_event->set();
  _set_status(QStringLiteral("취소하는 중..."), true);
}

void ChartAnalysisTab::_analyze_outcome(quint64 run, std::shared_ptr<const analysis::AnalysisResult> result,
                                        const std::string& failure) {
  // The three endings are told apart by the arguments alone: a result wins, a null result without
  // text is a cancellation, and a null result with text is a failure.
  const RunEnd end = result ? RunEnd::Result : failure.empty() ? RunEnd::Cancelled : RunEnd::Failure;
  // Only the newest run may paint: an older one's outcome (its cancellation included) is dropped.
  const bool newest = run == run_serial_;
  if (newest) {
    // Cleared before the handlers run, because the failure message box keeps processing events. A
    // stop request during it must find no run, or it would set a cancelling text that no outcome
    // would ever replace.
    running_run_ = 0;
    switch (end) {
      case RunEnd::Result:
        _analyze_done(std::move(result));
        break;
      case RunEnd::Cancelled:
        _analyze_cancelled();
        break;
      case RunEnd::Failure:
        _analyze_failed(failure);
        break;
    }
  }
  // Sent for superseded runs too, with newest telling them apart, so a listener can account for
  // each outcome that arrives. For the newest run the painting is already done.
  Q_EMIT run_ended(run, static_cast<int>(end), newest);
}

void ChartAnalysisTab::_analyze_cancelled() {
  _set_status(QStringLiteral("분석이 취소되었습니다."));
  _back_to_shown_stock();
}

void ChartAnalysisTab::_analyze_failed(const std::string& message) {
  _set_status(QString());
  // Done before the message box, which blocks until it is closed, so the tab behind it already
  // shows the earlier stock again.
  _back_to_shown_stock();
  QMessageBox::critical(this, QStringLiteral("분석 실패"), q(message));
}

void ChartAnalysisTab::_analyze_done(std::shared_ptr<const analysis::AnalysisResult> result) {
  if (!result) return;
  company_button->setEnabled(true);
  watchlist_button->setEnabled(true);
  if (result->offline.empty()) {
    _set_status(QStringLiteral("기준일 %1 기준").arg(q(result->date)));
  } else {
    // The whole line must be readable beside the buttons (the status line wraps).
    status_label->setText(q(result->offline));
    status_label->setToolTip(q(result->offline));
    status_label->setStyleSheet(color_style(ui::DANGER));
  }
  last_result = result;
  // The selection can have been cleared while the run was going, for instance by a click on a
  // waiting row. Its name then no longer belongs to this result, and the code serves as the name.
  shown_name_ = selected_code == result->code.text() ? selected_name : result->code.text();
  chart->show_result(result);
  // The chart learns whether markers are switched on before the history view takes the result; the
  // markers themselves follow through history_ready.
  chart->set_call_markers_visible(history_view->markers_on());
  history_view->show_result(result);
  // The verdict and its reason go in separately from the report body because they get a font and
  // colours of their own.
  _set_result_with_verdict(result->verdict_action, result->verdict_reason,
                           analysis::analysis_report_body(*result, selected_name));
}

// ---------------------------------------------------------------- status and result pane

void ChartAnalysisTab::_set_status(const QString& text, bool loading) {
  status_label->setText(text);
  // The tooltip repeats the text, so it can still be read in full where the label has little room.
  status_label->setToolTip(text);
  status_label->setStyleSheet(color_style(loading ? ui::LOADING_COLOR : ui::MUTED));
}

// Replaces the whole pane with one plain text. The format is given explicitly, so nothing is
// carried over from a verdict heading shown before.
void ChartAnalysisTab::_set_result(const QString& text) {
  result_pane->setReadOnly(false);
  result_pane->clear();
  QTextCharFormat normal;
  normal.setFont(ui::ui_font(10));
  normal.setForeground(QColor(Qt::black));
  QTextCursor c(result_pane->document());
  c.insertText(text, normal);
  result_pane->setReadOnly(true);
}

// Writes the pane in three pieces through one cursor, which moves on with each insertion: the
// verdict line in bold, the reason in the muted colour, then the body. The line breaks between
// them belong to the inserted texts.
void ChartAnalysisTab::_set_result_with_verdict(core::VerdictAction action, const std::string& reason,
                                                const std::string& body) {
  result_pane->setReadOnly(false);
  result_pane->clear();
  QTextCursor c(result_pane->document());

  QTextCharFormat verdict;
  verdict.setFont(ui::ui_font(13, true));
  verdict.setForeground(ui::qcolor(ui::verdict_color(action)));
  c.insertText(QStringLiteral("최종 판단: %1\n").arg(q(std::string(core::to_text(action)))), verdict);

  QTextCharFormat muted;
  muted.setFont(ui::ui_font(10));
  muted.setForeground(ui::qcolor(ui::MUTED));
  c.insertText(q(reason) + QStringLiteral("\n\n"), muted);

  QTextCharFormat normal;
  normal.setFont(ui::ui_font(10));
  normal.setForeground(QColor(Qt::black));
  c.insertText(q(body), normal);
  // Puts the text cursor back at the top, so a long report opens at its verdict.
  result_pane->moveCursor(QTextCursor::Start);
  result_pane->setReadOnly(true);
}

void ChartAnalysisTab::_show_placeholder(const QString& message) {
  chart->show_placeholder(message);
}

void ChartAnalysisTab::_clear_chart_frame() {
  chart->clear_chart_frame();
}

// ---------------------------------------------------------------- result actions

void ChartAnalysisTab::show_company_info() {
  if (!last_result) {
    QMessageBox::warning(this, QStringLiteral("먼저 분석 필요"), QStringLiteral("먼저 종목을 검색하고 분석해주세요."));
    return;
  }
  // Computed from the daily bars of the result on screen, so nothing is loaded again for the
  // window.
  const core::InfoMap stats = core::get_price_stats(last_result->daily);
  // The window gets the shared result itself, and a later analysis only points last_result at
  // another object. The flow is asked of the chart, which may hold a longer history than the
  // result does.
  new CompanyInfoWindow(this, last_result, selected_name, stats, chart->foreign_daily());
}

void ChartAnalysisTab::add_to_watchlist() {
  if (!last_result || selected_code.empty()) {
    QMessageBox::warning(this, QStringLiteral("먼저 분석 필요"), QStringLiteral("먼저 종목을 검색하고 분석해주세요."));
    return;
  }
  // A stock without a name is stored and reported under its code.
  const std::string name = selected_name.empty() ? selected_code : selected_name;
  bool added = false;
  try {
    // Returns false for a stock that is already on the list, which is a notice and not an error.
    // Exceptions are caught here so that the user sees the reason.
    added = holdings::_append_stock_csv(storage::watchlist_path(), selected_code, name);
  } catch (const std::exception& e) {
    QMessageBox::critical(this, QStringLiteral("관심종목 추가 실패"), q(e.what()));
    return;
  }
  if (added) {
    QMessageBox::information(this, QStringLiteral("관심종목 추가"),
                             QStringLiteral("'%1'(%2)을 관심종목에 추가했습니다.").arg(q(name), q(selected_code)));
  } else {
    QMessageBox::information(this, QStringLiteral("안내"),
                             QStringLiteral("'%1'(%2)은 이미 관심종목에 있습니다.").arg(q(name), q(selected_code)));
  }
}

void ChartAnalysisTab::open_sector_browser() {
  // No pointer is kept here, so each click opens a new window.
  new SectorBrowserWindow(this, nullptr);
}

}  // namespace app
