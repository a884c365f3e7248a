// The 종목 분석 tab and the stock window on the in-process sample market: the layout before the
// first result, search with one and with three matches, runs that cancel or replace each other,
// 중지, the report and the verdict colours for several demo stocks, the watchlist button, the
// market lists with and without failures, and the main window's notebook page.
#include "analysis_screen/chart_analysis_tab.h"

#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <memory>

#include "analysis_screen/chart_figure.h"
#include "analysis_screen/chart_panel.h"
#include "analysis_screen/stock_popup_window.h"
#include "analysis_screen/trend_lines.h"
#include "app/main_window.h"
#include "brokerage/toss_api.h"
#include "company_screen/company_info_window.h"
#include "engine/stock_search.h"
#include "engine/verdict.h"
#include "market_data/live_source.h"
#include "market_data/reader.h"
#include "market_data/stored_reader.h"
#include "platform/storage.h"
#include "sample_market/demo.h"
#include "sample_market/svc_toss.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/support/demo_day.h"
#include "ui_common/app_config.h"
#include "ui_common/stock_search_box.h"

using app::ChartAnalysisTab;
using Kind = app::RunEnd;

namespace {

// Upper limit in milliseconds for one wait, so 30 seconds. The waits return as soon as their
// condition holds, so a large value costs time only when a test is about to fail.
constexpr int kWait = 30000;

QString pane_text(const ChartAnalysisTab& tab) {
  return tab.result_pane->toPlainText();
}

// Splitting keeps empty parts, so a blank line of the report stays an entry of its own. The tests
// that step from one line to the next by index, such as lines[title - 1], depend on this.
QStringList pane_lines(const ChartAnalysisTab& tab) {
  return pane_text(tab).split(QLatin1Char('\n'));
}

// Returns -1 when no line starts with the prefix. Callers must reject that value before they index
// with it, as the comparisons with 0 or with the previous index do.
int first_line_starting(const QStringList& lines, const QString& prefix) {
  for (int i = 0; i < lines.size(); ++i)
    if (lines[i].startsWith(prefix)) return i;
  return -1;
}

// The character format at a position of the result pane.
QTextCharFormat format_at(const ChartAnalysisTab& tab, int pos) {
  QTextCursor c(tab.result_pane->document());
  // QTextCursor::charFormat() gives the format of the character before the cursor. To read the
  // character at pos the cursor has to stand behind it: for the first character, pos 0, the cursor
  // goes to 1.
  c.setPosition(pos + 1);
  return c.charFormat();
}

// Gives the colour as lower-case "#rrggbb", the form the expected values must have. Text without a
// foreground of its own reads as "#000000", because an unset brush is black.
QString colour_at(const ChartAnalysisTab& tab, int pos) {
  return format_at(tab, pos).foreground().color().name();
}

// Waits for the newest run's outcome to be shown.
bool wait_shown(QSignalSpy& spy, int runs = 1) {
  // Counts what the spy has recorded instead of waiting for the next signal, so a run that ended
  // before this call is not missed. The number is a total since the spy was made: a test that
  // reuses one spy asks for 1, then 2, then 3.
  return QTest::qWaitFor(
      [&] {
        int shown = 0;
        // The third signal argument tells whether the tab showed this outcome. A run that was
        // overtaken by a newer one ends with false and does not count here.
        for (const auto& args : spy) shown += args.at(2).toBool() ? 1 : 0;
        return shown >= runs;
      },
      kWait);
}

// A run's outcome from the spy: (kind, shown), or kind -1 when it has not ended.
std::pair<int, bool> outcome_of(const QSignalSpy& spy, quint64 run) {
  // Looks a run up by its number because two runs may end in either order. The numbers start at 1
  // in each tab, so after analysed() the next pick is run 2.
  for (const auto& args : spy)
    if (args.at(0).toULongLong() == run) return {args.at(1).toInt(), args.at(2).toBool()};
  return {-1, false};
}

// Blocks a run in one step until released, from the worker thread.
struct Gate {
  // Only a view, so the text must outlive the gate and its hooks. The tests pass the STEP_
  // constants of the analysis.
  std::string_view step;
  // The flags are shared with the hook, which runs on the worker thread. They stay alive for as
  // long as either side holds them, even if the Gate of the test goes out of scope first.
  std::shared_ptr<std::atomic<bool>> reached = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
  analysis::AnalysisHooks hooks() const {
    analysis::AnalysisHooks h;
    // The captures copy the step and both shared pointers, not the Gate's address, so the hook
    // does not depend on the lifetime of the Gate it came from. Steps with another name pass
    // straight through.
    h.before_step = [step = step, reached = reached, open = open](std::string_view s) {
      if (s != step) return;
      // Set before the wait starts, so a test that sees reached knows the run is inside this step
      // and cannot end yet. The loop below looks only at open: a cancelled run also stays here
      // until the test opens the gate, which keeps the "cancelling" state visible for checking.
      reached->store(true);
      while (!open->load()) std::this_thread::yield();
    };
    return h;
  }
};

}  // namespace

// Qt Test runs initTestCase() once, then the other slots in the order they are declared, with
// init() before each of them. The tests share one sample market, one data folder and one installed
// reader, so whatever a test changes there has to be undone by init() or by the test itself.
class ChartAnalysisTabTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testsupport::TempDir> dir_;
  // Declared after dir_ and therefore destroyed before it: the environment variables that point
  // into the scratch folder go first, then the folder.
  std::unique_ptr<testsupport::ScopedEnv> local_, config_;

  // Analyses a stock in a fresh tab and waits for its result.
  std::unique_ptr<ChartAnalysisTab> analysed(const std::string& code, const std::string& name,
                                             bool hide_search = true) {
    auto tab = std::make_unique<ChartAnalysisTab>(nullptr, hide_search);
    // The spy has to exist before the pick, or a quick run could end unseen. It dies with this
    // function, so a test that follows further runs in the tab makes its own spy and sees run 2 as
    // the first entry.
    QSignalSpy spy(tab.get(), &ChartAnalysisTab::run_ended);
    tab->_pick_stock(code, name);
    // QVERIFY cannot be used in a function that returns a value, so a timeout or a run without a
    // result comes back as nullptr. Callers check the pointer first.
    if (!wait_shown(spy) || !tab->last_result) return nullptr;
    return tab;
  }

 private Q_SLOTS:
  void initTestCase() {
    dir_ = std::make_unique<testsupport::TempDir>();
    local_ = std::make_unique<testsupport::ScopedEnv>("LOCALAPPDATA", (*dir_ / "local").string());
    config_ = std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_HOME", (*dir_ / "config").string());
    // The program folder holds the shipped data files and gains the market-cap cache file: a
    // scratch copy keeps the build's folder as it was.
    const auto base = dir_->path() / "base";
    std::filesystem::create_directories(base);
    // This has to come before set_base_dir_for_tests(): afterwards base_dir() would name the empty
    // scratch folder and there would be nothing to copy.
    for (const auto& e : std::filesystem::directory_iterator(storage::base_dir()))
      if (e.path().extension() == ".csv") std::filesystem::copy_file(e.path(), base / e.path().filename());
    storage::set_base_dir_for_tests(base);
    storage::detail::reset();
    testsupport::start_pinned_demo();
    const auto keys = sample_market::toss_demo_keys();
    toss::setup_credentials(keys.client_id, keys.client_secret);
  }
  // Takes back what the previous test set on the shared market. The list failure test leaves its
  // three faults in place and the second pick test leaves a latency of 20 ms; without this they
  // would reach the tests that follow. The installed reader is not reset here.
  void init() {
    sample_market::demo_market()->knobs().clear_faults();
    sample_market::demo_market()->knobs().set_latency(std::chrono::milliseconds(0));
  }

  void layout_before_the_first_result() {
    ChartAnalysisTab tab;
    // Made before the event loop runs. The lists arrive through the loop, so the checks down to
    // the waiting rows see the tab as built, and the wait() further down cannot miss the signal.
    QSignalSpy lists(&tab, &ChartAnalysisTab::market_lists_ended);
    QVERIFY(tab.entry && tab.search_button && tab.stop_button && tab.hint_label && tab.suggestions &&
            tab.market_notebook);
    QCOMPARE(tab.search_button->text(), QStringLiteral("검색"));
    QCOMPARE(tab.stop_button->text(), QStringLiteral("중지"));
    QVERIFY(!tab.company_button->isEnabled());
    QVERIFY(!tab.watchlist_button->isEnabled());
    QVERIFY(tab.sector_button->isEnabled());
    QCOMPARE(tab.hint_label->text(),
             QStringLiteral("예) 삼성전자, NVDA, 005930 처럼 이름이나 코드 일부만 입력해도 자동으로 찾아드려요."));
    QCOMPARE(tab.chart->placeholder_text(), QStringLiteral("종목명이나 코드를 입력하고 '검색'을 눌러주세요."));
    QCOMPARE(pane_text(tab), QStringLiteral("아직 분석한 종목이 없습니다."));
    QVERIFY(tab.result_pane->isReadOnly());
    QVERIFY(tab.suggestions->isHidden());
    QStringList kinds;
    for (auto* b : tab.period_group->buttons()) kinds << b->text();
    QCOMPARE(kinds, (QStringList{"일봉", "주봉", "월봉"}));
    QVERIFY(tab.period_group->button(0)->isChecked());
    QCOMPARE(tab.draw_button->text(), QStringLiteral("추세선 그리기: OFF"));
    QCOMPARE(tab.result_tabs->parentWidget()->width(), 360);
    QCOMPARE(tab.market_notebook->parentWidget()->width(), 380);

    QStringList markets;
    // Labels as shown ("&&" is a literal "&", not a shortcut letter).
    for (int i = 0; i < tab.market_notebook->count(); ++i)
      markets << tab.market_notebook->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&"));
    // Looks for a lone "&" in the raw label, which Qt would turn into a shortcut. In "S&&P500" the
    // first "&" is followed by another and the second is preceded by one, so nothing matches;
    // "S&P500" would match at its "&".
    QVERIFY(!tab.market_notebook->tabText(2).contains(QRegularExpression(QStringLiteral("(^|[^&])&[^&]"))));
    QCOMPARE(markets, (QStringList{"코스피", "코스닥", "S&P500", "나스닥"}));
    QCOMPARE(tab.market_status->text(), QStringLiteral("시가총액 상위 50 불러오는 중..."));
    // Each entry pairs a market name with its tree. Before the load every tree holds exactly one
    // waiting row, which the load later replaces with the 50 stocks.
    for (const auto& [m, tree] : tab.market_trees) {
      QCOMPARE(tree->topLevelItemCount(), 1);
      QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("검색 중..."));
      QCOMPARE(tree->headerItem()->text(0), QStringLiteral("종목명"));
      QCOMPARE(tree->headerItem()->text(1), QStringLiteral("코드"));
    }

    QVERIFY(lists.wait(kWait));
    for (const auto& [m, tree] : tab.market_trees) {
      QCOMPARE(tree->topLevelItemCount(), 50);
      QVERIFY(!tree->topLevelItem(0)->text(1).isEmpty());
    }
    QCOMPARE(tab.market_trees[0].second->topLevelItem(0)->text(1), QStringLiteral("005930"));
    QVERIFY(tab.market_status->text().startsWith(QStringLiteral("※ 종목을 클릭하면 바로 분석됩니다.")));
    QVERIFY(tab.market_status->styleSheet().contains(QLatin1String(ui::MUTED)));
    QCOMPARE(tab.market_lists.size(), 4u);

    // A click in a list picks that stock.
    QSignalSpy runs(&tab, &ChartAnalysisTab::run_ended);
    QTreeWidget* kospi = tab.market_trees[0].second;
    QTreeWidgetItem* second = kospi->topLevelItem(1);
    // The pick happens inside this call, so the selection and the loading text can be checked on
    // the next lines. The result needs the event loop and cannot overwrite them before
    // wait_shown().
    kospi->setCurrentItem(second);
    QCOMPARE(tab.selected_code, second->text(1).toStdString());
    QCOMPARE(tab.selected_name, second->text(0).toStdString());
    QCOMPARE(tab.status_label->text(), QStringLiteral("시세 조회 중..."));
    QVERIFY(tab.status_label->styleSheet().contains(QLatin1String(ui::LOADING_COLOR)));
    QVERIFY(wait_shown(runs));
    QVERIFY(tab.status_label->text().startsWith(QStringLiteral("기준일 ")));
    QVERIFY(tab.status_label->styleSheet().contains(QLatin1String(ui::MUTED)));
    QVERIFY(tab.company_button->isEnabled() && tab.watchlist_button->isEnabled());
    QVERIFY(tab.chart->placeholder_text().isEmpty());
  }

  void action_row_moves_under_the_search_row_when_narrow() {
    ChartAnalysisTab tab;
    // The result and market columns are fixed at 360 and 380 pixels. At 1900 that leaves 1160 for
    // the left column, less margins, enough for one row; at 1260 only 520 remain and the action
    // row has to wrap.
    tab.resize(1900, 900);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    auto y_of = [&](QWidget* w) { return w->mapTo(&tab, QPoint(0, 0)).y(); };
    // Layout changes are carried out by later events, so the positions are polled instead of read
    // once right after the resize.
    QTRY_COMPARE(y_of(tab.sector_button), y_of(tab.search_button));
    // The main window's width: the fixed result and market columns leave the left one narrow.
    tab.resize(1260, 900);
    QTRY_VERIFY(y_of(tab.sector_button) > y_of(tab.search_button));
    QVERIFY(tab.sector_button->isVisible());
    // The button's right edge, in the tab's coordinates, must not pass the left edge of the result
    // pane: after wrapping, the row fits its column.
    QVERIFY(tab.sector_button->mapTo(&tab, QPoint(tab.sector_button->width(), 0)).x() <=
            tab.result_pane->mapTo(&tab, QPoint(0, 0)).x());
    // A layout with too large a minimum width would have pushed the resize back, and the wrap
    // would then have been tested at another width than the one meant.
    QCOMPARE(tab.width(), 1260);
  }

  void status_texts_and_the_mouse_hint_are_whole_at_the_default_size() {
    // The tab at its size in the 1280 x 960 main window, and a 1000 x 640 stock window's tab.
    for (bool stock_window : {false, true}) {
      ChartAnalysisTab tab(nullptr, stock_window);
      tab.resize(stock_window ? QSize(1000, 640) : QSize(1280, 900));
      tab.show();
      QVERIFY(QTest::qWaitForWindowExposed(&tab));
      // A text counts as whole when it fits on one line, or when the label wraps and is tall
      // enough for the wrapped lines. A text of 300 pixels in a label of 200 passes only in the
      // second way. A hidden label or one without width never passes.
      auto whole = [](QLabel* label) {
        const QFontMetrics fm(label->font());
        if (!label->isVisible() || label->width() <= 0) return false;
        if (fm.horizontalAdvance(label->text()) <= label->contentsRect().width()) return true;
        return label->wordWrap() && label->heightForWidth(label->width()) <= label->height();
      };
      for (const char* text :
           {"종목 찾는 중...", "7건 찾음 — 목록에서 선택하세요", "15건 찾음 — 목록에서 선택하세요", "시세 조회 중...",
            "기준일 2026-12-30 기준", "취소하는 중...", "분석이 취소되었습니다."}) {
        tab._set_status(QString::fromUtf8(text));
        // Polled, because the label gets its new height only when the layout has reacted to the
        // new text. The tooltip is set along with the text and can be compared directly.
        QTRY_VERIFY2(whole(tab.status_label), text);
        QCOMPARE(tab.status_label->toolTip(), QString::fromUtf8(text));
      }
      QTRY_VERIFY(whole(tab.mouse_hint));
      QCOMPARE(tab.mouse_hint->text(),
               QStringLiteral("   (마우스 휠: 확대/축소, 드래그: 이동, 추세선 모드 중 우클릭: 점 취소)"));
      // Under the chart, in the muted colour, with the keys in its tooltip.
      QVERIFY(tab.mouse_hint->mapTo(&tab, QPoint()).y() >= tab.chart->mapTo(&tab, QPoint(0, tab.chart->height())).y());
      QVERIFY(tab.mouse_hint->styleSheet().contains(QLatin1String(ui::MUTED)));
      QVERIFY(tab.mouse_hint->toolTip().contains(QStringLiteral("Ctrl+F")));
    }
  }

  void keys_drive_the_chart_and_the_run() {
    // The search row is needed here, because Ctrl+F must have an entry to move to. The stock
    // window's tab, which analysed() makes by default, has none.
    auto tab = analysed("000660", "SK하이닉스", /*hide_search=*/false);
    QVERIFY(tab);
    tab->resize(1280, 900);
    tab->show();
    tab->activateWindow();
    // Keys are sent to whichever widget has the focus. Without an active window there is no such
    // widget, and the key helper below would have no target.
    QVERIFY(QTest::qWaitForWindowActive(tab.get()));
    auto* chart = tab->chart;
    chart->setFocus();
    // Sends the key to the focused widget and not to a fixed one, so the test also covers that a
    // shortcut works from where the user is, and that typing in the entry does not reach the
    // chart.
    auto key = [&](int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
      QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(k), mods);
    };
    const int bars = chart->figure()->shown_bars();
    // The full view runs from -1 to the number of bars, one slot of margin before the first bar
    // and one after the last. Its width is therefore bars + 1, the w used below.
    QCOMPARE(chart->figure()->x_range(), QCPRange(-1, bars));

    key(Qt::Key_2, Qt::ControlModifier);
    QCOMPARE(chart->period(), app::ChartPanel::Period::Weekly);
    QVERIFY(tab->period_group->button(1)->isChecked());
    key(Qt::Key_3, Qt::ControlModifier);
    QCOMPARE(chart->period(), app::ChartPanel::Period::Monthly);
    key(Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(chart->period(), app::ChartPanel::Period::Daily);

    struct Step {
      int key;
      double width_factor;  // of the view's width
      double shift;         // of the view's centre, in bars
    };
    const double w = bars + 1.0;
    // Each key starts from the view the one before it left, so the shift is scaled by the current
    // width. With w = 100 the view goes to 85, then to 97.75; Right then moves the centre by 9.775
    // and Left moves it back by the same amount.
    for (const Step& st : {Step{Qt::Key_Plus, 0.85, 0}, Step{Qt::Key_Minus, 1.15, 0}, Step{Qt::Key_Right, 1, 0.1 * w},
                           Step{Qt::Key_Left, 1, -0.1 * w}}) {
      const QCPRange before = chart->figure()->x_range();
      key(st.key);
      const QCPRange after = chart->figure()->x_range();
      QVERIFY2(std::abs(after.size() - before.size() * st.width_factor) < 1e-6, qPrintable(QString::number(st.key)));
      QVERIFY(std::abs(after.center() - before.center() - st.shift * before.size() / w) < 1e-6);
    }
    key(Qt::Key_Home);
    QCOMPARE(chart->figure()->x_range(), QCPRange(-1, bars));

    key(Qt::Key_T);
    QVERIFY(chart->draw_mode());
    QCOMPARE(tab->draw_button->text(), QStringLiteral("추세선 그리기: ON"));
    auto* fig = chart->figure();
    QCPAxisRect* price = fig->price_panel();
    // Two clicks in draw mode make one line: the first sets its start, the second its end. They
    // are placed at 20% and 60% of the price panel's width, at half its height.
    for (double fx : {0.2, 0.6}) {
      const QPointF p(price->rect().left() + fx * price->rect().width(), price->rect().center().y());
      QTest::mouseClick(fig, Qt::LeftButton, Qt::NoModifier, p.toPoint());
    }
    QCOMPARE(chart->trend_lines().lines().size(), size_t(1));
    chart->setFocus();
    key(Qt::Key_Delete);
    QCOMPARE(chart->trend_lines().lines().size(), size_t(0));
    key(Qt::Key_T);
    QVERIFY(!chart->draw_mode());

    // Keys typed into the search entry stay there.
    key(Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), tab->entry);
    // Both characters are also chart keys, T for draw mode and + for zooming. They must end up as
    // text in the entry and leave draw mode off.
    QTest::keyClicks(tab->entry, QStringLiteral("T+"));
    QCOMPARE(tab->entry->text(), QStringLiteral("T+"));
    QVERIFY(!chart->draw_mode());

    // Esc stops the running analysis.
    QSignalSpy runs(tab.get(), &ChartAnalysisTab::run_ended);
    // Without the gate the run could finish before Esc is pressed, and there would be nothing left
    // to stop.
    Gate gate{analysis::STEP_FLOW};
    tab->analyze_hooks = gate.hooks();
    tab->_pick_stock("005490", "POSCO홀딩스");
    QTRY_VERIFY_WITH_TIMEOUT(gate.reached->load(), kWait);
    chart->setFocus();
    key(Qt::Key_Escape);
    // The stop is only a request at first: the worker still stands in the gate, so the text says
    // that cancelling is under way. The run ends after the gate opens.
    QCOMPARE(tab->status_label->text(), QStringLiteral("취소하는 중..."));
    gate.open->store(true);
    QVERIFY(runs.wait(kWait));
  }

  void lists_entry_and_buttons_follow_the_stock_on_screen() {
    ChartAnalysisTab tab;
    QSignalSpy lists(&tab, &ChartAnalysisTab::market_lists_ended);
    QVERIFY(lists.wait(kWait));
    tab.resize(1280, 900);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    QTreeWidget* kospi = tab.market_trees[0].second;
    QSignalSpy runs(&tab, &ChartAnalysisTab::run_ended);
    kospi->setCurrentItem(kospi->topLevelItem(1));
    QVERIFY(wait_shown(runs, 1));
    // A pick from elsewhere (a search) moves the highlight to its row.
    QTreeWidgetItem* third = kospi->topLevelItem(2);
    // Starts run 2 without touching the list, as a search does. The row highlighted by the first
    // pick has to lose its selection, so the test checks the whole selection and not just the new
    // row.
    tab._pick_stock(third->text(1).toStdString(), third->text(0).toStdString());
    QVERIFY(wait_shown(runs, 2));
    QCOMPARE(kospi->selectedItems(), QList<QTreeWidgetItem*>{third});
    QVERIFY(!kospi->topLevelItem(1)->isSelected());
    // A click on the highlighted row analyses it again.
    const QPoint at = kospi->visualItemRect(third).center();
    // A real click is needed here. The row is already the current one, so setCurrentItem() would
    // change nothing and send no signal.
    QTest::mouseClick(kospi->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(wait_shown(runs, 3));
    QCOMPARE(tab.last_result->code.text(), third->text(1).toStdString());

    // 중지 brings the entry, the highlight and the selection back to the stock on screen.
    Gate gate{analysis::STEP_FLOW};
    tab.analyze_hooks = gate.hooks();
    QTreeWidgetItem* fourth = kospi->topLevelItem(3);
    kospi->setCurrentItem(fourth);
    QTRY_VERIFY_WITH_TIMEOUT(gate.reached->load(), kWait);
    // selected_code moves to the new stock at the pick, while last_result still belongs to the
    // third row. Cancelling has to undo that, or the buttons would act on a stock whose report is
    // not on screen.
    QCOMPARE(tab.selected_code, fourth->text(1).toStdString());
    tab._stop_analysis();
    gate.open->store(true);
    QTRY_COMPARE_WITH_TIMEOUT(tab.status_label->text(), QStringLiteral("분석이 취소되었습니다."), kWait);
    QCOMPARE(tab.selected_code, third->text(1).toStdString());
    QCOMPARE(tab.entry->text(), QStringLiteral("%1 (%2)").arg(third->text(0), third->text(1)));
    QCOMPARE(kospi->selectedItems(), QList<QTreeWidgetItem*>{third});
  }

  void market_list_failures() {
    // The US listings fail (a new reader: the old one keeps the lists it read): 나스닥 and S&P500
    // show the failure row, the Korean lists load.
    market_data::set_reader(market_data::make_live_reader());
    sample_market::demo_market()->knobs().add_fault(sample_market::parse_fault("nasdaq_api=5xx"));
    sample_market::demo_market()->knobs().add_fault(sample_market::parse_fault("naver_stock_api=5xx"));
    sample_market::demo_market()->knobs().add_fault(sample_market::parse_fault("wikipedia=5xx"));
    ChartAnalysisTab tab;
    QSignalSpy lists(&tab, &ChartAnalysisTab::market_lists_ended);
    QVERIFY(lists.wait(kWait));
    QStringList failed;
    for (const auto& [m, tree] : tab.market_trees) {
      // A list must either hold the single failure row or real entries. A tree that still shows
      // its waiting row falls into the other branch and fails there, because it has only one item.
      if (tree->topLevelItem(0)->text(0) == QStringLiteral("불러오기 실패(점검/네트워크)")) {
        QCOMPARE(tree->topLevelItemCount(), 1);
        failed << QString::fromStdString(m);
      } else {
        QVERIFY(tree->topLevelItemCount() > 1);
      }
    }
    // The names come out in the order of the trees, which is also the order of the notebook's
    // pages.
    QCOMPARE(failed, (QStringList{"S&P500", "나스닥"}));
    QVERIFY(tab.market_status->text().startsWith(QStringLiteral("※ ")));
    QVERIFY(tab.market_status->text().endsWith(
        QStringLiteral(" 목록을 불러오지 못했습니다(일시적 서비스 점검이나 네트워크 문제일 수 있습니다). 나머지는 정상 "
                       "표시됩니다.")));
    for (const QString& m : failed) QVERIFY(tab.market_status->text().contains(m));
    QVERIFY(tab.market_status->styleSheet().contains(QLatin1String(ui::DANGER)));

    // A failure row has no code: choosing it asks for a stock first.
    uitest::DialogAnswerer answerer;
    for (const auto& [m, tree] : tab.market_trees) {
      if (QString::fromStdString(m) != failed.front()) continue;
      // The row is chosen from the code and the warning opens within this call, so the recorded
      // box can be checked straight after the loop.
      tree->setCurrentItem(tree->topLevelItem(0));
    }
    QCOMPARE(answerer.seen.size(), 1u);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("종목 선택 필요"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("먼저 종목명이나 코드로 검색해서 종목을 선택해주세요."));
  }

  void whole_list_call_failing() {
    // The call itself failing names no market ("전체"): every list still waiting shows the
    // failure (delivered here before the tab's own load comes back).
    ChartAnalysisTab waiting;
    // Called without running the event loop first, so the tab is still waiting for all of its
    // lists. With no lists passed in and a name that fits no market, each tree has to change to
    // the failure row.
    waiting._market_lists_done({}, {{"전체", "연결 실패"}});
    for (const auto& [m, tree] : waiting.market_trees)
      QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("불러오기 실패(점검/네트워크)"));
    QVERIFY(waiting.market_status->text().startsWith(QStringLiteral("※ 전체 목록을 불러오지 못했습니다")));
  }

  void empty_search_and_no_match() {
    ChartAnalysisTab tab(nullptr);
    // While this object lives, message boxes are answered for the test and their title, text and
    // icon are kept in seen. Without it a modal box would block the test inside the click that
    // opened it.
    uitest::DialogAnswerer answerer;
    // Spaces alone count as no input: the warning comes up and no search starts.
    tab.entry->setText(QStringLiteral("   "));
    QTest::mouseClick(tab.search_button, Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), 1u);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("입력 필요"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("종목명이나 코드를 입력해주세요."));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);

    QSignalSpy searched(&tab, &ChartAnalysisTab::search_ended);
    tab.entry->setText(QStringLiteral("없는종목이름XYZ"));
    QTest::keyClick(tab.entry, Qt::Key_Return);
    // The button is disabled as soon as the search starts and enabled again when it ends, also
    // when nothing was found. The status text is emptied in that case, and the message goes to a
    // box.
    QVERIFY(!tab.search_button->isEnabled());
    QCOMPARE(tab.status_label->text(), QStringLiteral("종목 찾는 중..."));
    QVERIFY(searched.wait(kWait));
    QVERIFY(tab.search_button->isEnabled());
    QCOMPARE(tab.status_label->text(), QString());
    QCOMPARE(answerer.seen.size(), 2u);
    QCOMPARE(answerer.seen[1].title, QStringLiteral("검색 결과 없음"));
    QCOMPARE(answerer.seen[1].text, QStringLiteral("일치하는 종목을 찾지 못했습니다. 다른 이름으로 검색해보세요."));
    QCOMPARE(answerer.seen[1].icon, QMessageBox::Information);

    // Without a pick, the buttons of a result warn.
    tab.show_company_info();
    tab.add_to_watchlist();
    QCOMPARE(answerer.seen.size(), 4u);
    for (size_t i : {2u, 3u}) {
      QCOMPARE(answerer.seen[i].title, QStringLiteral("먼저 분석 필요"));
      QCOMPARE(answerer.seen[i].text, QStringLiteral("먼저 종목을 검색하고 분석해주세요."));
    }
  }

  void one_match_starts_the_analysis_at_once() {
    ChartAnalysisTab tab;
    QSignalSpy runs(&tab, &ChartAnalysisTab::run_ended);
    QTest::keyClicks(tab.entry, QStringLiteral("005930"));
    QTest::keyClick(tab.entry, Qt::Key_Return);
    // The search and the analysis follow each other without another action by the user, so waiting
    // for the shown run covers both.
    QVERIFY(wait_shown(runs));
    QCOMPARE(tab.search_box->matches().size(), 1u);
    QCOMPARE(tab.entry->text(), QStringLiteral("삼성전자 (005930)"));
    QCOMPARE(tab.selected_code, std::string("005930"));
    QVERIFY(tab.suggestions->isHidden());
    const QStringList lines = pane_lines(tab);
    QVERIFY(lines[0].startsWith(QStringLiteral("최종 판단: ")));
    QCOMPARE(tab.status_label->text(),
             QStringLiteral("기준일 %1 기준").arg(QString::fromStdString(tab.last_result->date)));
    // The report follows the reason and its blank line.
    const int title = static_cast<int>(lines.indexOf(QStringLiteral("[삼성전자(005930)]")));
    QVERIFY(title > 1);
    QCOMPARE(lines[title - 1], QString());
    QVERIFY(lines[title + 1].startsWith(QStringLiteral("현재가 ")));
    QVERIFY(lines[title + 1].contains(
        QRegularExpression(QStringLiteral("^현재가 [0-9,]+원  \\(기준일 \\d{4}-\\d\\d-\\d\\d\\)$"))));

    // At its all-time high: 역대최고가 before 위치점수, no resistance levels, full position score.
    QCOMPARE(QString::fromStdString(tab.last_result->s3_code), QStringLiteral("P-신고가"));
    // The checks below count from this heading: +3 and +5 are the resistance lines, +6 the
    // all-time high, +7 the score. A line added to or removed from this block of the report moves
    // all of them.
    const int position = first_line_starting(lines, QStringLiteral("[가격 위치] P-신고가 - "));
    QVERIFY(position > 0);
    QCOMPARE(lines[position + 3], QStringLiteral("  - 일봉저항선: -"));
    QCOMPARE(lines[position + 5], QStringLiteral("  - 주봉저항선: -"));
    QVERIFY(lines[position + 6].startsWith(QStringLiteral("  - 역대최고가: ")));
    QCOMPARE(lines[position + 7], QStringLiteral("  - 위치점수: 100.0/100"));
    QVERIFY(lines.contains(QStringLiteral("[외국인·기관 매매동향]")));
  }

  void three_matches_show_three_suggestions() {
    core::detail::set_name_index_for_tests(
        {{"005930", "삼성전자"}, {"000660", "SK하이닉스"}, {"009150", "삼성전기"}, {"028260", "삼성물산"}});
    ChartAnalysisTab tab;
    QSignalSpy searched(&tab, &ChartAnalysisTab::search_ended);
    QSignalSpy runs(&tab, &ChartAnalysisTab::run_ended);
    tab.entry->setText(QStringLiteral("삼성"));
    QTest::mouseClick(tab.search_button, Qt::LeftButton);
    QVERIFY(searched.wait(kWait));
    // The small index is needed only while the search runs. It is put back before the checks that
    // follow, because a failed check leaves the function at once and would hand the four names on
    // to later tests.
    core::detail::reset_name_index_for_tests();
    QCOMPARE(tab.status_label->text(), QStringLiteral("3건 찾음 — 목록에서 선택하세요"));
    QVERIFY(tab.status_label->styleSheet().contains(QLatin1String(ui::MUTED)));
    QVERIFY(!tab.suggestions->isHidden());
    QStringList shown;
    for (int i = 0; i < tab.suggestions->count(); ++i) shown << tab.suggestions->item(i)->text();
    // The matches keep the order of the index, with SK하이닉스 left out. The list puts two spaces
    // before the code, while the entry below shows the picked stock with one.
    QCOMPARE(shown, (QStringList{"삼성전자  (005930)", "삼성전기  (009150)", "삼성물산  (028260)"}));
    // Several matches must not start a run by themselves; only the choice in the list does.
    QCOMPARE(runs.count(), 0);

    QListWidgetItem* second = tab.suggestions->item(1);
    // Item views take mouse events on their viewport, and visualItemRect() is given in the
    // viewport's coordinates. The second row is used so that a tab which simply took the first
    // match would fail.
    QTest::mouseClick(tab.suggestions->viewport(), Qt::LeftButton, {},
                      tab.suggestions->visualItemRect(second).center());
    QCOMPARE(tab.selected_code, std::string("009150"));
    QCOMPARE(tab.selected_name, std::string("삼성전기"));
    QCOMPARE(tab.entry->text(), QStringLiteral("삼성전기 (009150)"));
    QVERIFY(tab.suggestions->isHidden());
    QVERIFY(wait_shown(runs));
    QVERIFY(pane_lines(tab).contains(QStringLiteral("[삼성전기(009150)]")));
  }

  void a_second_pick_cancels_the_first() {
    // The delay keeps the first run busy with its requests when the second pick arrives. No event
    // is processed between the two picks.
    sample_market::demo_market()->knobs().set_latency(std::chrono::milliseconds(20));
    ChartAnalysisTab tab(nullptr, true);
    QSignalSpy runs(&tab, &ChartAnalysisTab::run_ended);
    tab._pick_stock("000660", "SK하이닉스");
    tab._pick_stock("005490", "POSCO홀딩스");
    QTRY_COMPARE_WITH_TIMEOUT(runs.count(), 2, kWait);
    // The cancelled run ends with shown = false: it is no longer the newest, so it must not write
    // its cancel text over the status of the second run.
    QCOMPARE(outcome_of(runs, 1), std::make_pair(static_cast<int>(Kind::Cancelled), false));
    QCOMPARE(outcome_of(runs, 2), std::make_pair(static_cast<int>(Kind::Result), true));
    QCOMPARE(tab.last_result->code.text(), std::string("005490"));
    QVERIFY(pane_lines(tab).contains(QStringLiteral("[POSCO홀딩스(005490)]")));
    QVERIFY(tab.status_label->text().startsWith(QStringLiteral("기준일 ")));
  }

  void a_superseded_result_is_dropped() {
    // The first run is past its last checkpoint when the second starts: it still finishes, but
    // only the newest run paints.
    ChartAnalysisTab tab(nullptr, true);
    QSignalSpy runs(&tab, &ChartAnalysisTab::run_ended);
    Gate gate{analysis::STEP_VERDICT};
    tab.analyze_hooks = gate.hooks();
    tab._pick_stock("000660", "SK하이닉스");
    QTRY_VERIFY_WITH_TIMEOUT(gate.reached->load(), kWait);
    // Only runs started from now on are free of the gate. The first run has already been given its
    // hook and stays held until the gate opens.
    tab.analyze_hooks = {};
    tab._pick_stock("005490", "POSCO홀딩스");
    // The second run is shown while the first is still held, so a new pick does not wait for the
    // old run to end.
    QVERIFY(wait_shown(runs));
    gate.open->store(true);
    QTRY_COMPARE_WITH_TIMEOUT(runs.count(), 2, kWait);
    // Unlike a cancelled run this one ends as a full result, yet with shown = false. The stock,
    // the pane and last_result have to stay those of run 2.
    QCOMPARE(outcome_of(runs, 1), std::make_pair(static_cast<int>(Kind::Result), false));
    QCOMPARE(tab.last_result->code.text(), std::string("005490"));
    QVERIFY(pane_lines(tab).contains(QStringLiteral("[POSCO홀딩스(005490)]")));
  }

  void stop_during_the_news_step() {
    auto tab = analysed("000660", "SK하이닉스");
    QVERIFY(tab);
    const QString report = pane_text(*tab);
    const QString status = tab->status_label->text();
    // 중지 without a running analysis changes nothing.
    tab->_stop_analysis();
    QCOMPARE(tab->status_label->text(), status);

    QSignalSpy runs(tab.get(), &ChartAnalysisTab::run_ended);
    Gate gate{analysis::STEP_NEWS};
    tab->analyze_hooks = gate.hooks();
    tab->_pick_stock("005490", "POSCO홀딩스");
    QTRY_VERIFY_WITH_TIMEOUT(gate.reached->load(), kWait);
    tab->_stop_analysis();
    QCOMPARE(tab->status_label->text(), QStringLiteral("취소하는 중..."));
    QVERIFY(tab->status_label->styleSheet().contains(QLatin1String(ui::LOADING_COLOR)));
    gate.open->store(true);
    QVERIFY(runs.wait(kWait));
    // Run 1 was the analysis made by analysed(). Run 2 is the newest one, so its cancellation is
    // shown, but it touches only the status line: the old report and last_result stay.
    QCOMPARE(outcome_of(runs, 2), std::make_pair(static_cast<int>(Kind::Cancelled), true));
    QCOMPARE(tab->status_label->text(), QStringLiteral("분석이 취소되었습니다."));
    QVERIFY(tab->status_label->styleSheet().contains(QLatin1String(ui::MUTED)));
    QCOMPARE(pane_text(*tab), report);
    QCOMPARE(tab->last_result->code.text(), std::string("000660"));
  }

  void stop_button_in_the_search_row() {
    ChartAnalysisTab tab(nullptr);
    QSignalSpy runs(&tab, &ChartAnalysisTab::run_ended);
    Gate gate{analysis::STEP_FLOW};
    tab.analyze_hooks = gate.hooks();
    tab._pick_stock("000660", "SK하이닉스");
    QTRY_VERIFY_WITH_TIMEOUT(gate.reached->load(), kWait);
    // The same stop through the real button, in a tab that has no result yet. There is no stock to
    // fall back to, so the pane keeps its first text and the company button stays disabled.
    QTest::mouseClick(tab.stop_button, Qt::LeftButton);
    QCOMPARE(tab.status_label->text(), QStringLiteral("취소하는 중..."));
    gate.open->store(true);
    QVERIFY(runs.wait(kWait));
    QCOMPARE(tab.status_label->text(), QStringLiteral("분석이 취소되었습니다."));
    QCOMPARE(pane_text(tab), QStringLiteral("아직 분석한 종목이 없습니다."));
    QVERIFY(!tab.company_button->isEnabled());
  }

  void a_failure_keeps_the_previous_report() {
    auto tab = analysed("000660", "SK하이닉스");
    QVERIFY(tab);
    const QString report = pane_text(*tab);
    uitest::DialogAnswerer answerer;
    QSignalSpy runs(tab.get(), &ChartAnalysisTab::run_ended);
    // The sample market has no data for this code, so the run ends as a failure. The message names
    // the code, not the name that was passed along.
    tab->_pick_stock("999999", "없는종목");
    QVERIFY(runs.wait(kWait));
    QTRY_COMPARE(answerer.seen.size(), 1u);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("분석 실패"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("'999999' 데이터를 가져오지 못했습니다. 종목코드를 확인해주세요."));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(tab->status_label->text(), QString());
    QCOMPARE(pane_text(*tab), report);
    QVERIFY(tab->company_button->isEnabled() && tab->watchlist_button->isEnabled());
    // The buttons act on the stock still on screen, not on the one that failed.
    QCOMPARE(tab->selected_code, std::string("000660"));
    QCOMPARE(tab->selected_name, std::string("SK하이닉스"));
  }

  void us_ticker_in_dollars_without_flow() {
    auto tab = analysed("AAPL", "Apple Inc.");
    QVERIFY(tab);
    const QStringList lines = pane_lines(*tab);
    QVERIFY(!lines.contains(QStringLiteral("[외국인·기관 매매동향]")));
    QVERIFY(lines.contains(QStringLiteral("[Apple Inc.(AAPL)]")));
    // Requires a thousands separator and two decimals: "$1,234.56" matches, "$1234.56" does not.
    // The end of the line is left open for the date.
    const QRegularExpression dollars(QStringLiteral("^현재가 \\$[0-9]{1,3}(,[0-9]{3})*\\.[0-9]{2}  \\(기준일 "));
    QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return dollars.match(l).hasMatch(); }));
    const QRegularExpression price_line(QStringLiteral("^  - 현재가: \\$[0-9,]+\\.[0-9]{2}$"));
    QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return price_line.match(l).hasMatch(); }));
    // All eight scorecard items, in their order.
    int previous = -1;
    for (const char* label : {"월봉 추세(15)", "주봉 추세·와인스타인 단계(15)", "일봉 진입위치(10)", "거래량(10)",
                              "손익비(10)", "기업가치·실적(20)", "산업 성장성(10)", "외국인·기관 수급(10)"}) {
      // Each label has to come after the one before it. A missing label gives -1, which is never
      // greater than previous, so the test stops before lines[at] is read. The maxima in the
      // labels add up to 100, and the flow item is listed for a US stock too.
      const int at = first_line_starting(lines, QStringLiteral("  - %1: ").arg(QString::fromUtf8(label)));
      QVERIFY2(at > previous, label);
      QVERIFY2(lines[at].contains(QStringLiteral("점 — ")), label);
      previous = at;
    }
  }

  void warning_signal_in_danger() {
    auto tab = analysed("005490", "POSCO홀딩스");
    QVERIFY(tab);
    QCOMPARE(QString::fromStdString(tab->last_result->s4_code), QStringLiteral("S-경고"));
    const QStringList lines = pane_lines(*tab);
    QCOMPARE(lines[0], QStringLiteral("최종 판단: 비중축소검토"));
    const QTextCharFormat verdict = format_at(*tab, 0);
    QCOMPARE(verdict.foreground().color().name(), QString::fromLatin1(ui::DANGER));
    QVERIFY(verdict.font().bold());
    QCOMPARE(verdict.font().pointSize(), 13);
    // The reason in MUTED, the report in the normal colour.
    QCOMPARE(colour_at(*tab, static_cast<int>(lines[0].size()) + 1), QString::fromLatin1(ui::MUTED));
    const int body = static_cast<int>(pane_text(*tab).indexOf(QStringLiteral("[POSCO홀딩스(005490)]")));
    QCOMPARE(colour_at(*tab, body), QStringLiteral("#000000"));
    QVERIFY(!pane_text(*tab).contains(QStringLiteral("※ 위 총점과 기존 알고리즘 점수를")));
  }

  void blended_caution_keeps_the_reason() {
    auto tab = analysed("066570", "LG전자");
    QVERIFY(tab);
    const auto& r = *tab->last_result;
    QCOMPARE(QString::fromStdString(r.s4_code), QStringLiteral("S-반등"));
    // Works out the verdict of the rules alone from the data of the same result. A missing part is
    // passed as a null pointer. Comparing it with the pane shows what the blend changed: the
    // action moves from Wait to the cautious buy, while the reason remains that of the rules.
    const core::Verdict plain =
        core::final_verdict(r.s4_code, r.s4_signals,
                            core::VerdictInputs{&r.daily, r.fundamentals ? &*r.fundamentals : nullptr,
                                                r.foreign_daily ? &*r.foreign_daily : nullptr});
    QCOMPARE(plain.action, core::VerdictAction::Wait);
    const QString text = pane_text(*tab);
    // Checks the top of the pane as one piece: the verdict, the unchanged reason, one blank line
    // and the title. Anything added between them would break it.
    QVERIFY(text.startsWith(QStringLiteral("최종 판단: 매수검토(주의)\n") + QString::fromStdString(plain.reason) +
                            QStringLiteral("\n\n[LG전자(066570)]\n")));
    QCOMPARE(colour_at(*tab, 0), QStringLiteral("#e67e22"));
    QVERIFY(text.contains(QStringLiteral(
        "  ※ 위 총점과 기존 알고리즘 점수를 35% 비중으로 결합한 값이 위 [최종 판단]에 반영되어 있습니다.")));
  }

  void rsi_labels_and_dash_figures() {
    auto tab = analysed("000660", "SK하이닉스");
    QVERIFY(tab);
    struct Case {
      double rsi;
      QString line;
    };
    // The values 70.0 and 30.0 lie exactly on the limits and still belong to the overbought and
    // oversold zones.
    const Case cases[] = {{70.0, QStringLiteral("  - RSI(14): 70.0  (과매수 구간)")},
                          {30.0, QStringLiteral("  - RSI(14): 30.0  (과매도 구간)")},
                          {50.0, QStringLiteral("  - RSI(14): 50.0  (중립)")}};
    for (const auto& c : cases) {
      // Works on a copy, because the tab still holds the result. Handing it to _analyze_done()
      // paints it without a run, so figures the market would not deliver can be tested.
      auto r = std::make_shared<analysis::AnalysisResult>(*tab->last_result);
      r->rsi = c.rsi;
      tab->_analyze_done(r);
      QVERIFY2(pane_lines(*tab).contains(c.line), qPrintable(c.line));
    }
    auto r = std::make_shared<analysis::AnalysisResult>(*tab->last_result);
    QVERIFY(r->fundamentals);
    // A figure of "-" means there is no value, and its line is left out of the report. ROE keeps a
    // value, so its line must still be there.
    r->fundamentals->영업이익 = "-";
    r->fundamentals->ROE = "8.1%";
    r->fundamentals->ROA = "-";
    r->fundamentals->부채비율 = "-";
    tab->_analyze_done(r);
    const QStringList lines = pane_lines(*tab);
    QVERIFY(!std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("  - 영업이익:"); }));
    QVERIFY(lines.contains(QStringLiteral("  - ROE: 8.1%")));
  }

  void watchlist_twice() {
    auto tab = analysed("000660", "SK하이닉스", false);
    QVERIFY(tab);
    const auto path = storage::watchlist_path();
    // An earlier run of the suite or another test may have left entries. Removing a file that does
    // not exist is no error here.
    std::filesystem::remove(path);
    uitest::DialogAnswerer answerer;
    QTest::mouseClick(tab->watchlist_button, Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), 1u);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("관심종목 추가"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("'SK하이닉스'(000660)을 관심종목에 추가했습니다."));
    const std::string once = testsupport::read_file(path);
    QVERIFY(once.find("000660") != std::string::npos);
    QTest::mouseClick(tab->watchlist_button, Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), 2u);
    QCOMPARE(answerer.seen[1].title, QStringLiteral("안내"));
    QCOMPARE(answerer.seen[1].text, QStringLiteral("'SK하이닉스'(000660)은 이미 관심종목에 있습니다."));
    // Compares the whole file, so the second click must neither add an entry nor rewrite the file
    // in another form.
    QCOMPARE(testsupport::read_file(path), once);

    // The selection counts: after a new pick the button adds the new stock while it still loads;
    // without a name the code stands in.
    QSignalSpy runs(tab.get(), &ChartAnalysisTab::run_ended);
    // With an empty name the code takes its place, which is why the text below shows 005490 twice.
    tab->_pick_stock("005490", "");
    QTest::mouseClick(tab->watchlist_button, Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), 3u);
    QCOMPARE(answerer.seen[2].text, QStringLiteral("'005490'(005490)을 관심종목에 추가했습니다."));
    QVERIFY(testsupport::read_file(path).find("005490") != std::string::npos);
    // The run may already have ended inside the box's event loop: wait() would miss it.
    QTRY_VERIFY_WITH_TIMEOUT(runs.count() >= 1, kWait);
  }

  void company_window_from_the_result() {
    auto tab = analysed("005930", "삼성전자");
    QVERIFY(tab);
    QTest::mouseClick(tab->company_button, Qt::LeftButton);
    QTest::mouseClick(tab->company_button, Qt::LeftButton);
    const auto windows = tab->findChildren<app::CompanyInfoWindow*>();
    // Each click opens a window of its own; an open one for the same stock is not reused. The
    // windows are children of the tab, so findChildren() finds them, but they are separate
    // top-level windows.
    QCOMPARE(windows.size(), 2);
    QCOMPARE(windows[0]->windowTitle(), QStringLiteral("기업정보 - 삼성전자(005930)"));
    QVERIFY(windows[0]->isWindow());
  }

  void stock_window_starts_by_itself() {
    QWidget owner;
    owner.setGeometry(120, 80, 1280, 960);
    owner.show();
    // The window deletes itself after closing. The QPointer then becomes null, which the last
    // check waits for; a plain pointer would be left dangling.
    QPointer<app::StockPopupWindow> w = new app::StockPopupWindow(&owner, "000660", "SK하이닉스");
    QCOMPARE(w->windowTitle(), QStringLiteral("SK하이닉스(000660) 분석"));
    QCOMPARE(w->size(), QSize(1000, 640));
    // Opens centred over its owner (a rectangle's centre rounds down by up to a pixel).
    QVERIFY((w->geometry().center() - owner.geometry().center()).manhattanLength() <= 2);
    QVERIFY(w->isWindow() && w->isVisible());
    QCOMPARE(w->parentWidget(), &owner);
    QVERIFY(w->tab->hide_search());
    QVERIFY(w->findChildren<QLineEdit*>().isEmpty());
    QVERIFY(w->findChildren<QTreeWidget*>().isEmpty());
    // The report's own tabs only: no market lists.
    QCOMPARE(w->findChildren<QTabWidget*>(), QList<QTabWidget*>{w->tab->result_tabs});
    QVERIFY(w->findChildren<QListWidget*>().isEmpty());
    // With the search hidden these members stay null, so code that uses them has to check first.
    QVERIFY(!w->tab->entry && !w->tab->hint_label && !w->tab->stop_button && !w->tab->market_notebook);
    for (auto* l : w->findChildren<QLabel*>()) QVERIFY(!l->text().startsWith(QStringLiteral("예) ")));
    QCOMPARE(w->tab->selected_code, std::string("000660"));
    QTRY_VERIFY_WITH_TIMEOUT(w->tab->last_result != nullptr, kWait);
    QVERIFY(pane_lines(*w->tab).contains(QStringLiteral("[SK하이닉스(000660)]")));
    w->close();
    // The deletion happens later, in the event loop, so the pointer is polled and not read right
    // after close().
    QTRY_VERIFY(w.isNull());
  }

  void price_routes_down_shows_the_stored_chart_with_the_offline_line() {
    market_data::StoredReaderOptions no_reuse;
    // With no time in which stored rows may stand in for a fresh read, the second analysis has to
    // try the price routes and meet their failure, instead of being served from what the first one
    // has just stored.
    no_reuse.reuse_within = std::chrono::seconds(0);
    market_data::set_reader(std::make_shared<market_data::StoredReader>(
        market_data::make_live_reader(), std::make_shared<market_data::Store>(*dir_ / "store.sqlite3"), no_reuse));
    // This run goes through the reader that has the store behind it, and so fills the new file
    // with the prices and flow rows that the offline run needs later.
    auto online = analysed("005490", "POSCO홀딩스");
    QVERIFY(online);
    QVERIFY(online->status_label->text().startsWith(QStringLiteral("기준일 ")));
    const std::string last_day = online->last_result->date;

    QVERIFY(online->last_result->foreign_daily);
    const int online_panels = online->chart->panel_count();

    auto& knobs = sample_market::demo_market()->knobs();
    for (const char* route : {"naver_fchart", "naver_api", "naver_mobile", "yahoo_chart", "toss"})
      knobs.add_fault({route, sample_market::FaultKind::Http5xx, -1});
    auto offline = analysed("005490", "POSCO홀딩스");
    // The weekly chart asks for the longer flow: offline it gets the stored rows.
    QVERIFY(offline);
    // The spy must exist before the period changes, because that change starts the longer flow
    // request whose end it records.
    QSignalSpy flow_history(offline->chart, &app::ChartPanel::flow_history_finished);
    offline->chart->set_period(app::ChartPanel::Period::Weekly);
    QVERIFY(flow_history.wait(kWait));
    // The results of the offline phase are copied into local values first. The checks on them come
    // after the faults and the reader have been put back.
    const bool weekly_flow_adopted = flow_history.at(0).at(0).toBool();
    const int weekly_panels = offline->chart->panel_count();
    // A code never stored has nothing to show.
    uitest::DialogAnswerer dialogs;
    auto never = std::make_unique<ChartAnalysisTab>(nullptr, true);
    QSignalSpy ended(never.get(), &ChartAnalysisTab::run_ended);
    // Other tests have analysed this stock, but not through this store, whose file is new. With
    // the routes down there is nothing to read.
    never->_pick_stock("000660", "SK하이닉스");
    QVERIFY(wait_shown(ended));
    knobs.clear_faults();
    // init() clears faults but not the reader, so the test puts back a plain live one itself. This
    // comes before the checks, since a failed check returns at once and would leave the store in
    // use for later tests.
    market_data::set_reader(market_data::make_live_reader());

    QVERIFY(offline);
    QCOMPARE(offline->status_label->text(),
             QString::fromStdString("저장된 시세 기준 (" + last_day + "까지) — 시세 서버에 연결하지 못했습니다"));
    QVERIFY(offline->status_label->styleSheet().contains(QLatin1String(ui::DANGER)));
    QCOMPARE(offline->last_result->daily.dates, online->last_result->daily.dates);
    QVERIFY(offline->chart->placeholder_text().isEmpty());
    // The flow panels show the stored rows.
    QVERIFY(offline->last_result->foreign_daily);
    QCOMPARE(offline->last_result->foreign_daily->dates, online->last_result->foreign_daily->dates);
    QCOMPARE(offline->last_result->foreign_daily->기관순매매량, online->last_result->foreign_daily->기관순매매량);
    QVERIFY(weekly_flow_adopted);
    QCOMPARE(offline->chart->foreign_daily()->dates, online->last_result->foreign_daily->dates);
    // The weekly chart offline has as many panels as the daily one had online, so the flow panels
    // were kept.
    QCOMPARE(weekly_panels, online_panels);
    QVERIFY(!never->last_result);
    QVERIFY(!never->status_label->text().startsWith(QStringLiteral("저장된 시세")));
  }

  void notebook_page_and_stock_windows_of_the_main_window() {
    uitest::Scratch s;
    // Uses the program's own tab factory, because the checks need the real analysis tab on page 0.
    s.tabs = [](app::App& a, QWidget* parent) { return app::App::default_tabs(a, parent); };
    app::App w(s.options());
    w.on_login_success();
    QVERIFY(w.notebook);
    QCOMPARE(w.notebook->tabText(0), QStringLiteral("종목 분석"));
    // Confirms the type first. QVERIFY leaves the function on failure, so the static_cast two
    // lines below is reached only with an analysis tab.
    QVERIFY(qobject_cast<ChartAnalysisTab*>(w.chart_tab.data()));
    QCOMPARE(w.notebook->widget(0), w.chart_tab.data());
    QVERIFY(!static_cast<ChartAnalysisTab*>(w.chart_tab.data())->hide_search());
    w._open_stock_popup("005490", "POSCO홀딩스");
    const auto popups = w.findChildren<app::StockPopupWindow*>();
    QCOMPARE(popups.size(), 1);
    QCOMPARE(popups[0]->windowTitle(), QStringLiteral("POSCO홀딩스(005490) 분석"));
    QTRY_VERIFY_WITH_TIMEOUT(popups[0]->tab->last_result != nullptr, kWait);
  }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// makes for it has to be included below, after the class is complete.
RAON_UI_TEST(ChartAnalysisTabTest);

#include "chart_analysis_tab_test.moc"
