// The recommendation tab: its texts and blinking button, runs on the sample market (complete,
// stopped before the universe came, stopped after the last stock), the progress label with an
// injected clock, the table's formats, row selection and removal, an empty universe, a failed
// run, a run on dead price sources, one behind a rate limit and a run whose tab goes.
#include "screening_screen/recommend_tab.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <memory>

#include "engine/price_data.h"
#include "sample_market/knobs.h"
#include "screening_screen/holdings_issue_popup.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/holdings_ui/fixtures.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_thread.h"

using app::RecommendTab;
using screener::Hit;
using screener::UniverseEntry;

namespace {

// The blended score comes before the momentum score, and both are doubles, so swapped arguments
// would compile unnoticed. hit("A", "가", 70, 2) has a blended score of 70, a momentum score of 2
// and a dodam score of 60; price, 52-week high, signal and theme are the same for each hit.
Hit hit(const std::string& code, const std::string& name, double blended, double score, double dodam = 60) {
  Hit h;
  h.code = code;
  h.name = name;
  h.price = 71500;
  h.high_52w = 80200;
  h.signal = "지지 후 반등";
  h.score = score;
  h.dodam_score = dodam;
  h.blended_score = blended;
  h.theme = "반도체";
  return h;
}

// Makes entries Z0, Z1 and so on. They serve the tests whose screen_fn makes up its own hits; none
// of these codes is passed to the real screening check.
std::vector<UniverseEntry> entries(size_t n) {
  std::vector<UniverseEntry> u;
  for (size_t i = 0; i < n; ++i) u.push_back({"Z" + std::to_string(i), "종목" + std::to_string(i), "테마"});
  return u;
}

// A few sample-market stocks as a small universe, checked by the real screening check.
const std::vector<UniverseEntry> SMALL_UNIVERSE = {
    {"005930", "삼성전자", "반도체"},         {"000660", "SK하이닉스", "반도체"},
    {"373220", "LG에너지솔루션", "2차전지"},  {"028260", "삼성물산", "건설"},
    {"035720", "카카오", "인터넷"},           {"277810", "레인보우로보틱스", "로봇·자동화"},
    {"012450", "한화에어로스페이스", "방산"},
};

// Has the signature of the tab's screen_fn. The universe is reported first, so the tab knows the
// total of 7 before the first progress report; progress and stop are passed on to screen_universe
// unchanged.
std::vector<Hit> screen_small(const screener::ProgressFn& p, const screener::UniverseFn& u, const screener::StopFn& s) {
  u(SMALL_UNIVERSE);
  return screener::screen_universe(
      SMALL_UNIVERSE, [](const std::string& c, const std::string& n) { return screener::screen_one(c, n); }, p, s);
}

QString today() {
  return QString::fromStdString(core::iso_date(core::today_local()));
}

// A QProgressBar whose minimum and maximum are both 0 shows the moving busy indicator instead of a
// percentage.
bool busy(QProgressBar* bar) {
  return bar->minimum() == 0 && bar->maximum() == 0;
}

}  // namespace

// Most tests replace screen_fn before they start a run. It runs apart from the UI thread while the
// test's event loop applies the reports, so values shared with it are atomic, and a Gate holds the
// run at a chosen point until the test opens it.
class RecommendTabTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { holdtest::market(); }

  void textsAndTheBlinkingButton() {
    holdtest::Env env;
    RecommendTab tab;
    QCOMPARE(
        tab.description_label->text(),
        QStringLiteral("성장 산업 대상: 인공지능(AI) · 반도체 · 로봇·자동화 · 원전·전력 인프라 · 바이오·헬스케어 · "
                       "가상자산  (관심업종.csv에 직접 등록한 종목만)\n+ 성장 산업 여부와 상관없이 코스피 상위 "
                       "200개·코스닥 상위 200개·나스닥 상위 200개, S&P500 상위 500개도 항상 대상에 포함"));
    QCOMPARE(tab.issue_button->text(), QStringLiteral("✨ 보유종목 이슈 ✨"));
    QCOMPARE(tab.run_button->text(), QStringLiteral("지금 스크리닝 실행"));
    QCOMPARE(tab.stop_button->text(), QStringLiteral("중지"));
    QCOMPARE(tab.remove_button->text(), QStringLiteral("선택 삭제"));
    QCOMPARE(tab.status_label->text(),
             QStringLiteral("아직 생성된 추천이 없습니다. '지금 스크리닝 실행'을 눌러주세요."));
    QCOMPARE(tab.table->topLevelItemCount(), 0);
    const QStringList headings{"순위",     "테마", "종목명",   "코드",     "현재가",
                               "52주고가", "신호", "도담점수", "합산점수", "모멘텀점수"};
    // Matched to the headings by position. All but the name column are fixed and add up to 855
    // pixels; the name's 130 is only its minimum.
    const int widths[] = {45, 150, 130, 70, 100, 100, 170, 70, 70, 80};
    QCOMPARE(tab.table->columnCount(), headings.size());
    // The name takes the room the other columns leave, so the table has no empty half.
    tab.resize(1280, 900);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    int used = 0;
    for (int c = 0; c < headings.size(); ++c) {
      QCOMPARE(tab.table->headerItem()->text(c), headings[c]);
      if (c == 2)
        QVERIFY(tab.table->columnWidth(c) >= widths[c]);
      else
        QCOMPARE(tab.table->columnWidth(c), widths[c]);
      used += tab.table->columnWidth(c);
    }
    // Equality means that the columns neither leave a gap on the right nor run past the visible
    // area. With the fixed 855 pixels taken off, the name column gets all the rest.
    QCOMPARE(used, tab.table->viewport()->width());
    QVERIFY(tab.findChild<QLabel*>() != nullptr);
    // These two labels are found by their text among the tab's children. The note must consist of
    // three paragraphs, hence two blank-line breaks.
    bool hint = false, note = false;
    for (QLabel* l : tab.findChildren<QLabel*>()) {
      hint |= l->text() == QStringLiteral("※ 종목을 클릭하면 별도 창에서 바로 분석됩니다.");
      note |= l->text().startsWith(QStringLiteral("※ '추천'은 관심업종.csv에 등록된")) &&
              l->text().count(QStringLiteral("\n\n")) == 2 &&
              l->text().endsWith(QStringLiteral("'선택 삭제'로 화면에서 지울 수 있습니다."));
    }
    QVERIFY(hint && note);

    // The button starts in yellow, and the two waits that follow need it to turn white and then
    // yellow again. A timer that fired only once would fail the second wait.
    QVERIFY(tab.issue_button->styleSheet().contains(QStringLiteral("#fff59d")));
    QTRY_VERIFY_WITH_TIMEOUT(tab.issue_button->styleSheet().contains(QStringLiteral("#ffffff")), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(tab.issue_button->styleSheet().contains(QStringLiteral("#fff59d")), 2000);
    QVERIFY(tab.issue_button->styleSheet().contains(QString::fromLatin1(ui::PRICE_UP_COLOR)));

    // Stop with no run: nothing to wait for, so no stop text appears.
    const QString label_before = tab.progress_label->text();
    tab._stop_screen();
    QCOMPARE(tab.progress_label->text(), label_before);
    QVERIFY(tab.run_button->isEnabled());
  }

  // A complete run over a small universe on the sample market saves the month's file.
  void completeRunShowsAndSavesTheHits() {
    holdtest::Env env;
    RecommendTab tab;
    tab.screen_fn = screen_small;
    QSignalSpy ended(&tab, &RecommendTab::screen_ended);
    QTest::mouseClick(tab.run_button, Qt::LeftButton);
    // The click handler has returned but no event loop has run since, so these checks see the
    // state set at the start, before any report from the run can be applied.
    QVERIFY(!tab.run_button->isEnabled());
    QVERIFY(busy(tab.progress_bar));
    QCOMPARE(tab.progress_label->text(), QStringLiteral("국내+나스닥 관심 종목 목록을 불러오는 중..."));
    QCOMPARE(tab.status_label->text(), QStringLiteral("스크리닝을 시작합니다. 잠시만 기다려주세요..."));
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);

    QVERIFY(tab.run_button->isEnabled());
    QCOMPARE(tab.progress_label->text(), QStringLiteral("완료"));
    QCOMPARE(tab.progress_bar->maximum(), 7);
    QCOMPARE(tab.progress_bar->value(), 7);
    QTest::mouseClick(tab.stop_button, Qt::LeftButton);  // too late: the finished run stays finished
    QCOMPARE(tab.progress_label->text(), QStringLiteral("완료"));
    QCOMPARE(tab.status_label->text(), QStringLiteral("[%1 실행 — 방금 최신 시세로 조회한 결과입니다]").arg(today()));
    // Has to hold before hits[0] is used further down, and it keeps the loop over the rows from
    // passing without a single comparison.
    QVERIFY(!tab.hits.empty());
    QCOMPARE(tab.table->topLevelItemCount(), static_cast<int>(tab.hits.size()));
    for (size_t i = 0; i < tab.hits.size(); ++i) {
      QCOMPARE(tab.table->topLevelItem(static_cast<int>(i))->text(0), QString::number(i + 1));
      QCOMPARE(tab.table->topLevelItem(static_cast<int>(i))->text(3), QString::fromStdString(tab.hits[i].code));
      // Neighbours may have equal blended scores; only a rise from one row to the next is wrong.
      if (i > 0) QVERIFY(tab.hits[i - 1].blended_score >= tab.hits[i].blended_score);
    }
    const std::string file = testsupport::read_file(screener::TOP3_CACHE_PATH());
    QVERIFY(file.starts_with("기준월:"));
    // The saved file has to contain the best hit's code and name next to each other, in the form
    // code,name, with a comma after the name.
    QVERIFY(file.find(tab.hits[0].code + "," + tab.hits[0].name + ",") != std::string::npos);
  }

  void stopBeforeTheUniverseIsReady() {
    holdtest::Env env;
    RecommendTab tab;
    // Starts at -1 so that a universe callback that never came can be told from one that saw no
    // stop request (0).
    std::atomic<int> stop_seen_at_universe{-1};
    std::atomic<size_t> universe_size{0};
    // Runs the real screening of all themes and only wraps the universe callback, to note whether
    // the stop request was already visible when the list arrived and how long the list was.
    tab.screen_fn = [&](const screener::ProgressFn& p, const screener::UniverseFn& u, const screener::StopFn& s) {
      return screener::screen_all_themes(
          p,
          [&](const std::vector<UniverseEntry>& universe) {
            stop_seen_at_universe = s() ? 1 : 0;
            universe_size = universe.size();
            u(universe);
          },
          s);
    };
    QSignalSpy ended(&tab, &RecommendTab::screen_ended);
    QSignalSpy progress(&tab, &RecommendTab::progress_shown);
    tab.run_screen();
    // Called directly after run_screen(), with no event loop in between, so that the request is in
    // place before the list of stocks is ready.
    tab._stop_screen();
    QCOMPARE(tab.progress_label->text(), QStringLiteral("중지 요청됨 — 진행 중인 종목까지 마치고 멈춥니다..."));
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 120000);

    QCOMPARE(stop_seen_at_universe.load(), 1);
    // The list is still built in full despite the early stop: the request takes effect in the
    // screening of the stocks, not while the universe is being collected.
    QVERIFY(universe_size.load() > 100);
    QVERIFY(!busy(tab.progress_bar));
    QCOMPARE(tab.progress_label->text(), QStringLiteral("중지됨"));
    QCOMPARE(progress.count(), 1);  // the run ended after its first finished stock
    // The dated beginning is compared on its own first, since QCOMPARE prints both texts when they
    // differ. The check after it covers the whole message, with the number of hits.
    QCOMPARE(tab.status_label->text().left(QStringLiteral("[%1 중지됨 — ").arg(today()).size()),
             QStringLiteral("[%1 중지됨 — ").arg(today()));
    QVERIFY(tab.status_label->text().startsWith(
        QStringLiteral("[%1 중지됨 — 끝까지 훑지 않아 저장은 안 됐습니다. 지금까지 찾은 %2건]")
            .arg(today())
            .arg(tab.hits.size())));
    QVERIFY(!std::filesystem::exists(screener::TOP3_CACHE_PATH()));
    QVERIFY(tab.run_button->isEnabled());
  }

  void stopAfterTheLastStockStillCountsAsStopped() {
    holdtest::Env env;
    RecommendTab tab;
    // Holds the run between its last progress report and its return, the short stretch in which a
    // stop request comes too late to skip a stock but before the outcome is handed back.
    holdtest::Gate returned;
    tab.screen_fn = [&](const screener::ProgressFn& p, const screener::UniverseFn& u, const screener::StopFn& s) {
      auto hits = screen_small(p, u, s);
      returned.arrive();
      return hits;
    };
    QSignalSpy ended(&tab, &RecommendTab::screen_ended);
    tab.run_screen();
    QTRY_VERIFY_WITH_TIMEOUT(returned.arrived(), 60000);
    // arrived() tells only that the run got this far; its last report may still be waiting in the
    // UI thread's queue, so the label is polled until it shows 7/7.
    QTRY_VERIFY(tab.progress_label->text().startsWith(QStringLiteral("7/7 (")));
    // Taken before the stop, because the final message has to give the number of hits already on
    // screen.
    const size_t found = tab.hits.size();
    QTest::mouseClick(tab.stop_button, Qt::LeftButton);
    // Opened only after the click, so the request is certain to precede the run's return. Every
    // stock was checked, yet the run must count as stopped and must not write the month's file.
    returned.open();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QCOMPARE(tab.progress_label->text(), QStringLiteral("중지됨"));
    QCOMPARE(tab.status_label->text(),
             QStringLiteral("[%1 중지됨 — 끝까지 훑지 않아 저장은 안 됐습니다. 지금까지 찾은 %2건]")
                 .arg(today())
                 .arg(found));
    QVERIFY(!std::filesystem::exists(screener::TOP3_CACHE_PATH()));
  }

  // The tab goes while its run waits in a stock: the run is told to stop, saves nothing, and
  // its outcome (reaching no tab) shows nothing.
  void closedTabStopsItsRunAndDropsTheOutcome() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    // On the heap, because the test deletes the tab in the middle of its run.
    auto* tab = new RecommendTab;
    holdtest::Gate in_stock;
    std::atomic<int> stop_seen{-1};
    // The run's copy of screen_fn goes only after the run has handed back what it had.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> run_alive = token;
    // The token is captured by value, so each copy of this function keeps it alive. Everything
    // else is captured by reference and has to outlive the run, which the wait for run_alive
    // guarantees when the test gets that far.
    tab->screen_fn = [&, token](const screener::ProgressFn& p, const screener::UniverseFn& u,
                                const screener::StopFn& s) {
      u(entries(3));
      p(1, 3, {hit("A", "가", 70, 2)});
      in_stock.arrive();
      // Evaluated after the gate has opened, and so after the tab was deleted. The value must be
      // 1: the stop request has to stay readable for the run without the tab.
      stop_seen = s() ? 1 : 0;
      return std::vector<Hit>{hit("A", "가", 70, 2)};
    };
    // Drops the test's own reference. Otherwise run_alive could never expire, and the wait for it
    // would time out.
    token.reset();
    tab->run_screen();
    QTRY_VERIFY_WITH_TIMEOUT(in_stock.arrived(), 20000);
    // The run is still held by the gate, which opens on the next line. The destructor therefore
    // must not wait for the run to end, or the test would hang here.
    delete tab;
    in_stock.open();
    QTRY_VERIFY_WITH_TIMEOUT(run_alive.expired(), 20000);
    bool marker = false;  // a later hand-back proves the outcome's turn has passed
    // A separate receiver, since the tab is gone.
    QObject other;
    ui::post_to_ui(&other, [&marker] { marker = true; });
    QTRY_VERIFY(marker);
    QCOMPARE(stop_seen.load(), 1);
    QVERIFY(!std::filesystem::exists(screener::TOP3_CACHE_PATH()));
    QVERIFY(answers.seen.empty());
  }

  // After 75 s with 100 of 400 finished and 7 hits.
  void progressLabelWithAnInjectedClock() {
    holdtest::Env env;
    RecommendTab tab;
    // Atomic because the run sets it while the tab's clock reads it. The run starts at 5000
    // seconds and reports at 5075.
    std::atomic<double> now{5000.0};
    tab.clock = [&] { return now.load(); };
    holdtest::Gate hold;
    tab.screen_fn = [&](const screener::ProgressFn& p, const screener::UniverseFn& u, const screener::StopFn&) {
      u(entries(400));
      std::vector<Hit> found;
      // The blended scores rise from 60 to 66, the reverse of the order expected in the table, so
      // the rows come out right only if the tab sorts them.
      for (int i = 0; i < 7; ++i)
        found.push_back(hit("00000" + std::to_string(i), "종목" + std::to_string(i), 60 + i, 2));
      // The clock has to move before the report, because the elapsed time belongs to the moment of
      // the report.
      now = 5075.0;
      p(100, 400, found);
      // Keeps the run from ending, so that its final texts cannot replace the progress texts while
      // they are compared.
      hold.arrive();
      return std::vector<Hit>{};
    };
    QSignalSpy progress(&tab, &RecommendTab::progress_shown);
    tab.run_screen();
    QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 1, 20000);
    // 75 seconds for 100 stocks is 0.75 seconds each; the 300 left take 225 seconds, which is 3
    // minutes 45 seconds.
    QCOMPARE(tab.progress_label->text(), QStringLiteral("100/400 (7건 발견) · 경과 1분 15초 · 남은 시간 약 3분 45초"));
    QCOMPARE(tab.status_label->text(), QStringLiteral("[진행 중 100/400 — 지금까지 7건 발견, 계속 검색 중입니다]"));
    QCOMPARE(tab.progress_bar->maximum(), 400);
    QCOMPARE(tab.progress_bar->value(), 100);
    // Ranked by the blended score, highest first.
    QCOMPARE(tab.table->topLevelItem(0)->text(2), QStringLiteral("종목6"));
    QCOMPARE(tab.table->topLevelItem(6)->text(2), QStringLiteral("종목0"));
    QSignalSpy ended(&tab, &RecommendTab::screen_ended);
    hold.open();
    // The run uses locals of this test by reference, so the test waits for its end before they go
    // out of scope.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
  }

  void universeReadyAndTheTablesFormats() {
    holdtest::Env env;
    RecommendTab tab;
    // Calls the handlers for the universe and for progress directly, without a run, so that each
    // number in the texts is chosen by the test.
    tab._universe_ready(250);
    QCOMPARE(tab.progress_bar->maximum(), 250);
    QCOMPARE(tab.progress_bar->value(), 0);
    QCOMPARE(tab.progress_label->text(), QStringLiteral("0/250 시작..."));
    QCOMPARE(tab.status_label->text(),
             QStringLiteral("총 250개 종목을 스크리닝합니다. 종목당 1~2초 정도 걸리니\n수 분 정도 소요될 수 있습니다. "
                            "(진행률은 위 막대에서 확인하세요)"));

    Hit us = hit("NVDA", "엔비디아", 68.25, 3.14159, 72.5);
    us.price = 189.456;
    us.high_52w = 212.3;
    us.signal = "거래량 동반 저항돌파";
    us.theme = "인공지능(AI)";
    // The last two arguments are the elapsed and the remaining seconds: 3, and 747, which is 12
    // minutes 27 seconds.
    tab._screen_progress(1, 250, {us, hit("005930", "삼성전자", 61.35, 2.005, 68.5)}, 3, 747);
    // The scores sit on rounding edges. 72.5 and 68.25 are exact ties and go to the even digit,
    // giving 72 and 68.2. In the second row 2.005 is stored slightly below its decimal value and
    // becomes 2.00. Dollar prices have two decimals, won prices none but a thousands separator.
    QCOMPARE(holdtest::row_texts(tab.table, 0), (QStringList{"1", "인공지능(AI)", "엔비디아", "NVDA", "$189.46",
                                                             "$212.30", "거래량 동반 저항돌파", "72", "68.2", "3.14"}));
    QCOMPARE(holdtest::row_texts(tab.table, 1), (QStringList{"2", "반도체", "삼성전자", "005930", "71,500원",
                                                             "80,200원", "지지 후 반등", "68", "61.4", "2.00"}));
    QCOMPARE(tab.progress_label->text(), QStringLiteral("1/250 (2건 발견) · 경과 3초 · 남은 시간 약 12분 27초"));
    const Qt::Alignment expected[] = {Qt::AlignCenter,
                                      Qt::AlignLeft | Qt::AlignVCenter,
                                      Qt::AlignLeft | Qt::AlignVCenter,
                                      Qt::AlignCenter,
                                      Qt::AlignRight | Qt::AlignVCenter,
                                      Qt::AlignRight | Qt::AlignVCenter,
                                      Qt::AlignLeft | Qt::AlignVCenter,
                                      Qt::AlignCenter,
                                      Qt::AlignCenter,
                                      Qt::AlignCenter};
    for (int c = 0; c < 10; ++c) QCOMPARE(Qt::Alignment(tab.table->topLevelItem(0)->textAlignment(c)), expected[c]);

    // 16 rows visible (at the main window's width, where all columns fit).
    tab.resize(1280, 900);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // The height of a real row, which is meaningful only once the table is shown. The integer
    // division below ignores a part of a row at the bottom edge.
    const int row = tab.table->visualItemRect(tab.table->topLevelItem(0)).height();
    QVERIFY(row > 0);
    QCOMPARE(tab.table->viewport()->height() / row, 16);
  }

  void removedRowsComeBackAtTheNextProgressUpdate() {
    holdtest::Env env;
    RecommendTab tab;
    std::vector<std::pair<std::string, std::string>> opened;
    tab.on_select_stock = [&](const std::string& c, const std::string& n) { opened.emplace_back(c, n); };
    tab._universe_ready(10);
    const std::vector<Hit> two = {hit("A", "가", 70, 2), hit("B", "나", 65, 2), hit("C", "다", 60, 2)};
    tab._screen_progress(3, 10, two, 3, 7);

    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // A plain click opens the row; Ctrl-click, Shift-click and the arrow keys only select, and
    // Enter opens the first selected row.
    auto click = [&](int row, Qt::KeyboardModifiers mods) {
      // Item views take mouse events on their viewport, and visualItemRect() gives its rectangle
      // in viewport coordinates, so the click has to go there and not to the table itself.
      QTest::mouseClick(tab.table->viewport(), Qt::LeftButton, mods,
                        tab.table->visualItemRect(tab.table->topLevelItem(row)).center());
    };
    auto selected_rows = [&] {
      QList<int> rows;
      for (QTreeWidgetItem* it : tab.table->selectedItems()) rows << tab.table->indexOfTopLevelItem(it);
      // The order of selectedItems() is not the order of the rows, so the indexes are sorted
      // before they are compared.
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    using Opened = std::vector<std::pair<std::string, std::string>>;
    click(1, {});
    QCOMPARE(opened, (Opened{{"B", "나"}}));
    click(2, Qt::ControlModifier);
    QCOMPARE(selected_rows(), (QList<int>{1, 2}));
    // The Shift-click extends the selection from row 2, the row clicked last, up to row 0. The
    // Ctrl-click that follows takes row 1 out again, which leaves 0 and 2.
    click(0, Qt::ShiftModifier);
    QCOMPARE(selected_rows(), (QList<int>{0, 1, 2}));
    click(1, Qt::ControlModifier);
    QCOMPARE(selected_rows(), (QList<int>{0, 2}));
    QCOMPARE(opened, (Opened{{"B", "나"}}));
    tab.table->setFocus();
    QTest::keyClick(tab.table, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(tab.table, Qt::Key_Up);
    QCOMPARE(opened, (Opened{{"B", "나"}}));
    QTest::keyClick(tab.table, Qt::Key_Return);
    QCOMPARE(opened.size(), size_t(2));
    // Takes the row from the current selection instead of naming it, so the check does not depend
    // on where the arrow keys ended up.
    QCOMPARE(opened.back().first, tab.hits[size_t(selected_rows().front())].code);

    tab.table->clearSelection();
    // Selecting rows from code must not open a stock either; opened is cleared only afterwards and
    // has to stay empty through the removal.
    tab.table->topLevelItem(0)->setSelected(true);
    tab.table->topLevelItem(2)->setSelected(true);
    opened.clear();
    QTest::mouseClick(tab.remove_button, Qt::LeftButton);
    QCOMPARE(tab.table->topLevelItemCount(), 1);
    QCOMPARE(holdtest::row_texts(tab.table, 0).mid(0, 3), (QStringList{"2", "반도체", "나"}));  // the rank stays
    QCOMPARE(tab.hits.size(), size_t(1));
    QCOMPARE(tab.hits[0].code, std::string("B"));
    QVERIFY(opened.empty());
    tab.remove_selected_hits();  // nothing selected: nothing happens
    QCOMPARE(tab.table->topLevelItemCount(), 1);

    // The report carries the full list of hits again, A and C included. The table is filled from
    // that list, so the removal lasts only until the next report and the ranks run from 1 to 4
    // again.
    tab._screen_progress(4, 10, {two[0], two[1], two[2], hit("D", "라", 55, 2)}, 4, 6);
    QCOMPARE(holdtest::column(tab.table, 0), (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(holdtest::column(tab.table, 3), (QStringList{"A", "B", "C", "D"}));
    QVERIFY(opened.empty());  // a redraw opens nothing
  }

  void emptyUniverse() {
    holdtest::Env env;
    RecommendTab tab;
    tab.screen_fn = [](const screener::ProgressFn& p, const screener::UniverseFn& u, const screener::StopFn& s) {
      const std::vector<UniverseEntry> none;
      u(none);
      return screener::screen_universe(
          none, [](const std::string& c, const std::string& n) { return screener::screen_one(c, n); }, p, s);
    };
    QSignalSpy ended(&tab, &RecommendTab::screen_ended);
    tab.run_screen();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    // With a total of 0, a range taken straight from the total would be 0 to 0, which is the busy
    // look. The ended run must show a normal bar.
    QVERIFY(!busy(tab.progress_bar));
    QCOMPARE(tab.progress_label->text(), QStringLiteral("완료"));
    QCOMPARE(tab.status_label->text(),
             QStringLiteral("[%1 실행 — 방금 최신 시세로 조회한 결과입니다]  —  조건에 해당하는 종목이 없습니다.")
                 .arg(today()));
    QCOMPARE(tab.table->topLevelItemCount(), 0);
    // A complete run without hits still writes the file's two header lines.
    const std::string file = testsupport::read_file(screener::TOP3_CACHE_PATH());
    // One line break for two lines: the second header line has none at its end.
    QCOMPARE(std::count(file.begin(), file.end(), '\n'), 1);
  }

  void failureKeepsTheLastProgressView() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    RecommendTab tab;
    tab.screen_fn = [](const screener::ProgressFn& p, const screener::UniverseFn& u,
                       const screener::StopFn&) -> std::vector<Hit> {
      u(entries(5));
      p(1, 5, {hit("A", "가", 70, 2)});
      // Thrown after one report, so there is a progress view to keep. The exception's text becomes
      // the first line of the dialog, followed by the advice to try again.
      throw std::runtime_error("관심업종.csv를 읽을 수 없습니다");
    };
    QSignalSpy ended(&tab, &RecommendTab::screen_ended);
    tab.run_screen();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QCOMPARE(answers.seen.size(), size_t(1));
    QCOMPARE(answers.seen[0].title, QStringLiteral("스크리닝 실패"));
    QCOMPARE(answers.seen[0].text,
             QStringLiteral("관심업종.csv를 읽을 수 없습니다\n잠시 후 '지금 스크리닝 실행'을 다시 눌러 주세요."));
    QVERIFY(tab.run_button->isEnabled());
    // Only the label and the bar are reset. The status line and the one row stay as the last
    // report left them.
    QCOMPARE(tab.progress_label->text(), QString());
    QCOMPARE(tab.progress_bar->value(), 0);
    QVERIFY(!busy(tab.progress_bar));
    QCOMPARE(tab.status_label->text(), QStringLiteral("[진행 중 1/5 — 지금까지 1건 발견, 계속 검색 중입니다]"));
    QCOMPARE(tab.table->topLevelItemCount(), 1);
    QVERIFY(!std::filesystem::exists(screener::TOP3_CACHE_PATH()));
  }

  // Every chart route failing: the run fails with the outage text, the rows of the run before
  // come back and the month's file keeps that run's result.
  void deadPriceSourcesKeepThePreviousRows() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    RecommendTab tab;
    tab.screen_fn = screen_small;
    QSignalSpy ended(&tab, &RecommendTab::screen_ended);
    tab.run_screen();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    QVERIFY(!tab.hits.empty());
    // The codes and the file of the good run are noted before any fault is added; both are
    // compared again after the failed run.
    const QStringList codes = holdtest::column(tab.table, 3);
    const std::string file = testsupport::read_file(screener::TOP3_CACHE_PATH());

    sample_market::Knobs& knobs = holdtest::market().knobs();
    for (const char* route : {"naver_fchart", "/naver_api/siseJson.naver", "/naver_mobile/front-api/external/chart",
                              "/yahoo_chart/v8/finance/chart"})
      knobs.add_fault({route, sample_market::FaultKind::Http5xx, -1});
    tab.run_screen();
    // The spy counts across both runs, so the end of the second one shows as 2.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 60000);
    // The market is shared by the tests and a failing check returns at once, so the faults are
    // removed before the comparisons and cannot reach the next test.
    knobs.clear_faults();

    QCOMPARE(answers.seen.size(), size_t(1));
    QCOMPARE(answers.seen[0].title, QStringLiteral("스크리닝 실패"));
    QVERIFY2(answers.seen[0].text.startsWith(QStringLiteral("시세 정보 서버가 응답하지 않아 스크리닝을 마치지 "
                                                            "못했습니다 (확인한 7개 종목 중 7개")),
             qPrintable(answers.seen[0].text));
    // The dialog repeats the status line's text and goes on after a line break, so the reason
    // stays readable in the tab when the dialog is closed.
    QVERIFY2(answers.seen[0].text.startsWith(tab.status_label->text() + "\n"), qPrintable(tab.status_label->text()));
    QCOMPARE(holdtest::column(tab.table, 3), codes);
    QCOMPARE(tab.hits.size(), static_cast<size_t>(codes.size()));
    QVERIFY(tab.run_button->isEnabled());
    QCOMPARE(testsupport::read_file(screener::TOP3_CACHE_PATH()), file);
  }

  // The chart source lets two requests a second through: the progress says the run waits for it,
  // and the run ends with every entry checked, the same hits as without the limit.
  void rateLimitWaitShowsInTheProgressAndNoEntryIsLost() {
    holdtest::Env env;
    RecommendTab tab;
    tab.screen_fn = screen_small;
    QSignalSpy ended(&tab, &RecommendTab::screen_ended);
    tab.run_screen();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    // The codes found without a limit, in table order, serve as the expected result of the second
    // run.
    const QStringList unlimited = holdtest::column(tab.table, 3);

    sample_market::Knobs& knobs = holdtest::market().knobs();
    // The counter is not reset here, so only an increase during the second run proves that
    // requests were turned away.
    const long limited_before = knobs.rate_limited();
    knobs.add_fault(sample_market::parse_fault("naver_fchart=ratelimit:2"));
    tab.run_screen();
    // Keeps the outcome in a variable instead of failing on the spot, so the run can finish and
    // the fault can be cleared before it is checked. The waiting text is shown only for a while
    // and has to be caught during the run.
    const bool wait_seen = QTest::qWaitFor(
        [&] { return tab.progress_label->text().contains(QStringLiteral(" · 요청 제한으로 1초 대기 중")); }, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 60000);
    knobs.clear_faults();

    QVERIFY(wait_seen);
    QVERIFY(knobs.rate_limited() > limited_before);
    QCOMPARE(tab.progress_label->text(), QStringLiteral("완료"));
    // All 7 entries were counted, so a stock that had to wait was not skipped.
    QCOMPARE(tab.progress_bar->value(), 7);
    QCOMPARE(tab.status_label->text(), QStringLiteral("[%1 실행 — 방금 최신 시세로 조회한 결과입니다]").arg(today()));
    QCOMPARE(holdtest::column(tab.table, 3), unlimited);
  }

  void issueButtonOpensTheWindowOverTheMainWindow() {
    holdtest::Env env;
    QWidget main_window;
    auto* tab = new RecommendTab(&main_window);
    QTest::mouseClick(tab->issue_button, Qt::LeftButton);
    auto* popup = main_window.findChild<app::HoldingsIssuePopup*>();
    QVERIFY(popup);
    // findChild() searches at any depth and would also find a popup that belonged to the tab; this
    // makes sure that its direct parent is the main window.
    QCOMPARE(popup->parentWidget(), &main_window);
    // The spy is attached after the click that created the popup, which works because
    // entries_shown arrives later through the event loop.
    QSignalSpy shown(popup, &app::HoldingsIssuePopup::entries_shown);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 20000);
  }
};

// The moc include has to follow the test class, whose definition the generated code needs.
RAON_UI_TEST(RecommendTabTest);
#include "recommend_tab_test.moc"
