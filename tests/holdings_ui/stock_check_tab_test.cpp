// The holdings check tab: the merged targets, the check on the sample market with its coloured
// report and report file, the 관망 rule, the order of verdicts and the notice, the stop rule
// (a stop during the last stock is none) and the progress beside the buttons.
#include "holdings_screen/stock_check_tab.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>

#include "engine/price_data.h"
#include "holdings_screen/stock_list_panel.h"
#include "market_data/live_source.h"
#include "market_data/stored_reader.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/holdings_ui/fixtures.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"

using app::StockCheckTab;
using holdings::CheckResult;
using holdings::CheckTarget;
using holdtest::Gate;

namespace {

// The text of the result area and the colour of the text at the first occurrence of `needle`.
QColor color_at(QTextEdit* area, const QString& needle) {
  // Plain-text offsets match document positions here because a paragraph break counts as one
  // character in both, so the index can be used to place the cursor.
  const int at = area->toPlainText().indexOf(needle);
  // A missing needle gives an invalid colour, which differs from any real one, so the caller's
  // comparison fails instead of reading some other character.
  if (at < 0) return {};
  QTextCursor c(area->document());
  // A cursor's charFormat() describes the character before it, so one step past the match reads
  // the needle's first character: a match at 0 needs position 1. The colour tested is therefore
  // that of the first character alone, and a needle must begin where the expected colour begins.
  c.setPosition(at + 1);
  return c.charFormat().foreground().color();
}

// Whether the first character of the first match is bold, read the same way as in color_at; text
// that is not found counts as not bold.
bool bold_at(QTextEdit* area, const QString& needle) {
  const int at = area->toPlainText().indexOf(needle);
  if (at < 0) return false;
  QTextCursor c(area->document());
  c.setPosition(at + 1);
  return c.charFormat().fontWeight() >= QFont::Bold;
}

// Path of the day's report: the dashes of the ISO date are removed, so 2026-07-17 gives
// 종목점검_20260717.txt.
std::filesystem::path report_path(core::Date d) {
  std::string iso = core::iso_date(d);
  std::erase(iso, '-');
  return storage::program_file("종목점검_" + iso + ".txt");
}

// Builds a result without asking the market. Apart from code, name, category and verdict the
// fields are fixed, which lets tests write the expected report text out as literals.
holdings::CheckResult scripted(const holdings::CheckTarget& t, core::VerdictAction verdict) {
  holdings::CheckResult r;
  r.code = t.code;
  // The same fallback the report shows for a nameless stock: code A1 without a name reads
  // "A1(A1)".
  r.name = t.name.empty() ? t.code : t.name;
  r.category = t.category;
  r.price = core::NaN;  // shown as "-"
  r.p_code = "P-중립";
  r.p_desc = "중간 지대";
  r.s_code = "S-관망";
  r.s_desc = "신호 없음";
  r.verdict = verdict;
  r.total100 = 50;
  r.grade = "C";
  return r;
}

// Lists in the panels' files and a tab built on them.
void fill_lists(const std::vector<holdings::StockRow>& held, const std::vector<holdings::StockRow>& watched) {
  // Callers fill both files before they build the tab. These are the paths the two panels carry as
  // csv_path.
  holdings::_write_stock_csv(storage::holdings_path(), held);
  holdings::_write_stock_csv(storage::watchlist_path(), watched);
}

// A Korean code the sample market does not list.
constexpr const char* UNLISTED = "000001";

// The expected report entry of a real check result.
std::string entry_text(const holdings::CheckResult& r, const std::string& shown) {
  // The entry starts with a line break of its own, so joining entries with "\n" leaves a blank
  // line between them. `shown` is passed separately because a watched stock with a Hold verdict is
  // displayed as 관망, not by its own verdict text. nearbyint rounds halves to even by default, so
  // 72.5 prints as 72.
  return "\n[" + r.category + "] " + r.name + "(" + r.code + ")  현재가 " + core::format_price(r.code, r.price) +
         "  판단: " + shown + "\n   가격위치: " + r.p_code + " - " + r.p_desc + "\n   기술신호: " + r.s_code + " - " +
         r.s_desc + "\n   도담점수: " + std::to_string(static_cast<long long>(std::nearbyint(r.total100))) + "/100 (" +
         r.grade + "등급)";
}

// The first sample-market stock among `codes` whose check reads 보유유지.
std::optional<holdings::CheckResult> first_holding_verdict(std::initializer_list<const char*> codes,
                                                           const char* category) {
  // The stock is looked for at run time, so the test relies on some candidate reading Hold rather
  // than on one particular code. Candidates without a result are passed over, and nullopt means
  // that none qualified.
  for (const char* code : codes) {
    auto r = holdings::check_stock({code, "", category});
    if (r && r->verdict == core::VerdictAction::Hold) return r;
  }
  return std::nullopt;
}

}  // namespace

// The tests share a pattern: an Env first, then the list files, then the tab, then a spy on
// check_ended before the run starts. Tests about order, stopping or errors put their own check_fn
// into the tab, either scripted or wrapped around the real check. Results are read after
// check_ended, from the result area and often from the report file too.
class StockCheckTabTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { holdtest::market(); }

  void layout() {
    holdtest::Env env;
    StockCheckTab tab;
    QCOMPARE(tab.run_button->text(), QStringLiteral("지금 점검 실행"));
    QCOMPARE(tab.stop_button->text(), QStringLiteral("중지"));
    QCOMPARE(tab.holdings_panel->title, QStringLiteral("보유종목"));
    QCOMPARE(tab.holdings_panel->csv_path, storage::holdings_path());
    // The two panels differ in this button: the holdings panel has one, while the watchlist
    // panel's pointer is null.
    QVERIFY(tab.holdings_panel->toss_button);
    QCOMPARE(tab.watchlist_panel->title, QStringLiteral("관심종목"));
    QCOMPARE(tab.watchlist_panel->csv_path, storage::watchlist_path());
    QVERIFY(!tab.watchlist_panel->toss_button);
    QVERIFY(tab.result_area->isReadOnly());
    // The width is that of the container around the panel, read without the tab being shown.
    QCOMPARE(tab.holdings_panel->parentWidget()->width(), 280);
  }

  void targetsHoldingsFirstEachCodeOnce() {
    holdtest::Env env;
    // Seven rows become four targets. 005930 is held twice, 000660 is on both lists and stays a
    // holding under its holdings name, 035720 is watched twice, and AAPL keeps its empty name.
    fill_lists({{"005930", "삼성전자(옛)"}, {"000660", "SK하이닉스"}, {"005930", "삼성전자"}},
               {{"035720", "카카오"}, {"000660", "하이닉스 관심"}, {"035720", "카카오 둘째"}, {"AAPL", ""}});
    StockCheckTab tab;
    const std::vector<holdings::CheckTarget> expected = {
        {"005930", "삼성전자", "보유"},  // first place, last name
        {"000660", "SK하이닉스", "보유"},
        {"035720", "카카오", "관심"},  // first row
        {"AAPL", "", "관심"},
    };
    // Compares whole targets in sequence, so a wrong order, name or category fails just as a
    // missing code does.
    QCOMPARE(tab._merged_targets(), expected);
  }

  void bothListsEmptyRunsNothing() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    StockCheckTab tab;
    // Atomic because checks run away from the GUI thread, while the test reads the count on it.
    std::atomic<int> calls{0};
    tab.check_fn = [&](const holdings::CheckTarget& t) {
      ++calls;
      return holdings::check_stock(t);
    };
    QTest::mouseClick(tab.run_button, Qt::LeftButton);
    QCOMPARE(answers.seen.size(), size_t(1));
    QCOMPARE(answers.seen[0].title, QStringLiteral("안내"));
    QCOMPARE(answers.seen[0].text, QStringLiteral("점검할 종목이 없습니다(보유종목/관심종목 모두 비어있습니다)."));
    // The early return must leave the button usable, or the user could not run a check after
    // filling a list.
    QVERIFY(tab.run_button->isEnabled());
    QCOMPARE(calls.load(), 0);
  }

  // On the sample market: a held stock also on the watchlist is checked once as [보유]; a watched
  // stock with 보유유지 reads 관망 in the hold colour; a stock without data goes to the end.
  void reportOnTheSampleMarketAndItsFile() {
    holdtest::Env env;
    // The expected entry is built from a check made before the tab runs; the tab's own check of
    // the same stock must then give the same text.
    const auto held = first_holding_verdict({"005930", "000660", "035420", "005380", "035720", "068270", "051910",
                                             "006400", "105560", "055550", "012330", "028260", "066570", "003550"},
                                            "보유");
    QVERIFY2(held, "no sample stock reads 보유유지");
    std::optional<holdings::CheckResult> watched;
    for (const char* code : {"096770", "017670", "030200", "015760", "032830", "086790", "009150", "034020", "012450",
                             "259960", "247540", "086520", "196170", "028300", "000270", "005490", "207940"}) {
      // The lists share no code as they stand. The skip matters if one is edited: a stock on both
      // lists is merged into the holding, and no 관심 entry would be left to test.
      if (code == held->code) continue;
      auto r = holdings::check_stock({code, "", "관심"});
      if (r && r->verdict == core::VerdictAction::Hold) {
        watched = r;
        break;
      }
    }
    QVERIFY2(watched, "no second sample stock reads 보유유지");

    // The held stock without a name in the file: shown as "{code}({code})".
    fill_lists({{held->code, ""}, {UNLISTED, "없는종목"}},
               {{watched->code, watched->code}, {held->code, "관심 쪽 이름"}});
    StockCheckTab tab;
    tab.show();
    // The spy has to exist before the click, or an early signal would be missed.
    QSignalSpy ended(&tab, &StockCheckTab::check_ended);
    QTest::mouseClick(tab.run_button, Qt::LeftButton);
    // Read straight after the click, before the event loop runs again, so the button must be
    // disabled within the click itself.
    QVERIFY(!tab.run_button->isEnabled());
    // Four rows give three targets, as the held code on the watchlist is merged into the holding.
    QCOMPARE(tab.progress_bar->maximum(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    QVERIFY(tab.run_button->isEnabled());
    // The stock without data counts as done too, otherwise the label would end at 2/3.
    QCOMPARE(tab.progress_label->text(), QStringLiteral("3/3"));
    QCOMPARE(tab.progress_bar->value(), 3);

    const core::Date today = core::today_local();
    const std::string first = "===== 종목점검 · " + core::iso_date(today) + " =====";
    const std::string error = std::string("[없는종목(") + UNLISTED + ")] 데이터를 가져오지 못했습니다.";
    const std::string held_entry = entry_text(*held, "보유유지");
    const std::string watched_entry = entry_text(*watched, "관망");
    // Screen and file differ in their blank lines. On screen the first entry follows the heading
    // directly, a blank line precedes the error and a line break ends the text. In the file a
    // blank line follows the heading, the error comes on the very next line and nothing follows
    // it. Neither has a notice, since Hold is no signal.
    QCOMPARE(tab.result_area->toPlainText(),
             QString::fromStdString(first + held_entry + "\n" + watched_entry + "\n\n" + error + "\n"));
    QCOMPARE(QString::fromStdString(testsupport::read_file(report_path(today))),
             QString::fromStdString(first + "\n" + held_entry + "\n" + watched_entry + "\n" + error));
    QVERIFY(tab.result_area->toPlainText().contains(
        QString::fromStdString("[보유] " + held->code + "(" + held->code + ")")));
    // The watchlist row of the held stock must vanish along with its name.
    QVERIFY(!tab.result_area->toPlainText().contains(QStringLiteral("[관심] 관심 쪽 이름")));

    const QColor hold = ui::qcolor(ui::HOLD_COLOR), muted = ui::qcolor(ui::MUTED);
    // Here the needle starts at the label, so this reads the label's colour; the next needle
    // starts at the verdict itself.
    QCOMPARE(color_at(tab.result_area, QStringLiteral("판단: 보유유지")), muted);
    QCOMPARE(color_at(tab.result_area, QStringLiteral("보유유지\n")), hold);
    // The line break ties the match to a verdict at the end of its line; without it, a signal code
    // such as S-관망 could match first.
    QCOMPARE(color_at(tab.result_area, QStringLiteral("관망\n")), hold);
    QVERIFY(bold_at(tab.result_area, QStringLiteral("관망\n")));
    QCOMPARE(color_at(tab.result_area, QStringLiteral("===== 종목점검")), muted);
  }

  void priceRoutesDownChecksTheStoredBarsAndSaysSo() {
    holdtest::Env env;
    testsupport::TempDir dir;
    market_data::StoredReaderOptions no_reuse;
    // With no reuse window, the second check of the stock has to ask the server again and meet the
    // failure, instead of being served from what was just stored.
    no_reuse.reuse_within = std::chrono::seconds(0);
    // The reader is shared by the whole process. This one puts a store behind the live reader, and
    // the live one is set again below.
    market_data::set_reader(std::make_shared<market_data::StoredReader>(
        market_data::make_live_reader(), std::make_shared<market_data::Store>(dir / "store.sqlite3"), no_reuse));
    holdtest::market();
    holdtest::store_demo_keys();  // the flow item of the score reads the stored flow too
    // Has to run before the faults are set: this check fills the store that the offline check
    // reads, and its verdict and score are the values to match.
    const auto online = holdings::check_stock({"005930", "삼성전자", "보유"});
    auto& knobs = holdtest::market().knobs();
    // The routes fail together, so that no other source can stand in for the one that is down.
    for (const char* route : {"naver_fchart", "naver_api", "naver_mobile", "yahoo_chart", "toss"})
      knobs.add_fault({route, sample_market::FaultKind::Http5xx, -1});
    std::optional<holdings::CheckResult> offline;
    QString never;
    // The first check should return from the store and the second should throw, as 000660 was not
    // stored. If the first threw instead, `offline` would stay empty and fail below.
    try {
      offline = holdings::check_stock({"005930", "삼성전자", "보유"});
      holdings::check_stock({"000660", "SK하이닉스", "보유"});
    } catch (const std::exception& e) {
      never = QString::fromStdString(e.what());
    }
    // Faults and reader are put back before the first QVERIFY. A failing QVERIFY returns from the
    // function at once, and the later tests would then run with dead routes and this test's store.
    knobs.clear_faults();
    market_data::set_reader(market_data::make_live_reader());

    // An empty `offline` text marks a result made from live prices.
    QVERIFY(online && online->offline.empty());
    QVERIFY(offline);
    const std::string line = "저장된 시세 기준 (" + core::iso_date(testsupport::DEMO_DAY) +
                             "까지) — 시세 서버에 연결하지 못했습니다";
    QCOMPARE(QString::fromStdString(offline->offline), QString::fromStdString(line));
    QCOMPARE(offline->verdict, online->verdict);
    QCOMPARE(offline->total100, online->total100);
    QVERIFY(!never.isEmpty());  // a stock never stored is not checked on nothing
    const auto rep = holdings::build_check_report({*offline}, {}, false, testsupport::DEMO_DAY);
    // The note belongs to the stock's own entry, as an extra line after the grade, and is not a
    // separate element of file_lines.
    QVERIFY(rep.file_lines.back().ends_with("등급)\n   ※ " + line));
  }

  // On the sample market, verdicts in target order 보유유지, 매수검토(주의), 비중축소검토, 매수검토:
  // the report lists 비중축소검토, 매수검토(주의), 매수검토, 보유유지 and the notice counts 3.
  void ordersByVerdictAndCountsTheSignals() {
    holdtest::Env env;
    const std::vector<holdings::CheckTarget> targets = {{"035720", "카카오", "보유"},
                                                        {"207940", "삼성바이오로직스", "보유"},
                                                        {"005490", "POSCO홀딩스", "보유"},
                                                        {"005930", "삼성전자", "관심"}};
    // Parallel to `targets`: index i is the verdict expected of target i.
    const core::VerdictAction expected_verdicts[] = {core::VerdictAction::Hold, core::VerdictAction::BuyCaution,
                                                     core::VerdictAction::Reduce, core::VerdictAction::Buy};
    std::vector<holdings::CheckResult> checked;
    // Confirms the sample verdicts first, so that changed market data fails here with the stock's
    // code instead of showing up as a wrong order in the report.
    for (size_t i = 0; i < targets.size(); ++i) {
      auto r = holdings::check_stock(targets[i]);
      QVERIFY(r);
      QVERIFY2(r->verdict == expected_verdicts[i],
               ("the sample market's " + r->code + " reads " + std::string(core::to_text(r->verdict))).c_str());
      checked.push_back(*r);
    }
    fill_lists({{"035720", "카카오"}, {"207940", "삼성바이오로직스"}, {"005490", "POSCO홀딩스"}},
               {{"005930", "삼성전자"}});
    StockCheckTab tab;
    QSignalSpy ended(&tab, &StockCheckTab::check_ended);
    tab.run_check();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);

    const QString text = tab.result_area->toPlainText();
    // The three are Reduce, BuyCaution and Buy; Hold is not counted.
    QVERIFY(text.contains(QStringLiteral("\n※ 매수·매도 신호가 있는 종목 3건을 위쪽에 모았습니다.\n")));
    QVERIFY(!text.contains(QStringLiteral("중지됨")));
    QCOMPARE(color_at(tab.result_area, QStringLiteral("비중축소검토\n")), ui::qcolor(ui::DANGER));
    QCOMPARE(color_at(tab.result_area, QStringLiteral("매수검토(주의)\n")), QColor(QStringLiteral("#e67e22")));
    // The line break is needed: 매수검토(주의) stands earlier in the report, and a bare 매수검토 would match
    // there and read the wrong colour.
    QCOMPARE(color_at(tab.result_area, QStringLiteral("매수검토\n")), ui::qcolor(ui::ACCENT));

    const std::string file = testsupport::read_file(report_path(core::today_local()));
    // `checked` is in target order, so the expected report takes it as 2, 1, 3, 0.
    QCOMPARE(QString::fromStdString(file),
             QString::fromStdString("===== 종목점검 · " + core::iso_date(core::today_local()) +
                                    " =====\n※ 매수·매도 신호가 있는 종목 3건을 위쪽에 모았습니다.\n" +
                                    entry_text(checked[2], "비중축소검토") + "\n" +
                                    entry_text(checked[1], "매수검토(주의)") + "\n" +
                                    entry_text(checked[3], "매수검토") + "\n" + entry_text(checked[0], "보유유지")));
  }

  // The same order with equal priorities keeps the target order; the file's exact lines.
  void scriptedVerdictsAndTheFileLines() {
    holdtest::Env env;
    fill_lists({{"A1", "가"}, {"A2", "나"}, {"A3", "다"}}, {{"A4", "라"}});
    StockCheckTab tab;
    const std::map<std::string, core::VerdictAction> verdict = {{"A1", core::VerdictAction::Hold},
                                                                {"A2", core::VerdictAction::BuyCaution},
                                                                {"A3", core::VerdictAction::Reduce},
                                                                {"A4", core::VerdictAction::Buy}};
    // at() throws for a code outside the table, so an unexpected target would show up as an error
    // line rather than with a made-up verdict.
    tab.check_fn = [&](const holdings::CheckTarget& t) { return std::optional(scripted(t, verdict.at(t.code))); };
    QSignalSpy ended(&tab, &StockCheckTab::check_ended);
    tab.run_check();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);

    const QString text = tab.result_area->toPlainText();
    const int a3 = text.indexOf(QStringLiteral("[보유] 다(A3)")), a2 = text.indexOf(QStringLiteral("[보유] 나(A2)")),
              a4 = text.indexOf(QStringLiteral("[관심] 라(A4)")), a1 = text.indexOf(QStringLiteral("[보유] 가(A1)"));
    // indexOf gives -1 for missing text. As a3 must be positive and each later position larger
    // than the one before, the chain also proves that all four entries were found.
    QVERIFY(a3 > 0 && a3 < a2 && a2 < a4 && a4 < a1);
    const std::string file = testsupport::read_file(report_path(core::today_local()));
    const std::string tail =
        "   가격위치: P-중립 - 중간 지대\n   기술신호: S-관망 - 신호 없음\n   도담점수: 50/100 (C등급)";
    // Written out instead of built with entry_text, so the layout is pinned independently of that
    // helper. The NaN price from scripted() prints as "-".
    QCOMPARE(QString::fromStdString(file),
             QString::fromStdString("===== 종목점검 · " + core::iso_date(core::today_local()) +
                                    " =====\n※ 매수·매도 신호가 있는 종목 3건을 위쪽에 모았습니다.\n"
                                    "\n[보유] 다(A3)  현재가 -  판단: 비중축소검토\n" +
                                    tail + "\n\n[보유] 나(A2)  현재가 -  판단: 매수검토(주의)\n" + tail +
                                    "\n\n[관심] 라(A4)  현재가 -  판단: 매수검토\n" + tail +
                                    "\n\n[보유] 가(A1)  현재가 -  판단: 보유유지\n" + tail));
  }

  // Stopping while the third of ten stocks is checked: that one finishes, the rest are skipped,
  // and the notice counts the three (the error line of the unlisted one included).
  void stopAfterThreeOfTen() {
    holdtest::Env env;
    // Seven holdings and three watched stocks make ten targets. The unlisted code is second, so
    // its error falls within the three that are checked.
    fill_lists({{"005930", "삼성전자"},
                {UNLISTED, "없는종목"},
                {"035420", "NAVER"},
                {"005380", "현대차"},
                {"035720", "카카오"},
                {"068270", "셀트리온"},
                {"051910", "LG화학"}},
               {{"006400", "삼성SDI"}, {"105560", "KB금융"}, {"AAPL", "Apple"}});
    StockCheckTab tab;
    Gate third;
    std::atomic<int> calls{0};
    // The gate sits after the real check but before its result is returned, so the third stock is
    // held as still unfinished while the test looks at the progress and presses stop.
    tab.check_fn = [&](const holdings::CheckTarget& t) {
      auto r = holdings::check_stock(t);
      if (++calls == 3) third.arrive();
      return r;
    };
    QSignalSpy ended(&tab, &StockCheckTab::check_ended);
    tab.run_check();
    // No event has been processed since run_check(), so this is the state it sets up before any
    // result arrives.
    QCOMPARE(tab.progress_label->text(), QStringLiteral("0/10"));
    QCOMPARE(tab.result_area->toPlainText(), QStringLiteral("점검 중..."));
    QCOMPARE(color_at(tab.result_area, QStringLiteral("점검 중")), ui::qcolor(ui::LOADING_COLOR));
    QTRY_VERIFY_WITH_TIMEOUT(third.arrived(), 60000);
    // Waited for rather than read once, because the worker can reach the gate before the GUI has
    // handled the progress of the second stock.
    QTRY_COMPARE(tab.progress_label->text(), QStringLiteral("2/10"));
    QCOMPARE(tab.progress_bar->maximum(), 10);
    QCOMPARE(tab.progress_bar->value(), 2);
    // Stop is pressed before the gate opens; the other way round, a fourth check could start
    // before the request was seen.
    QTest::mouseClick(tab.stop_button, Qt::LeftButton);
    third.open();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);

    // Shows that the remaining checks were not started at all, not merely left out of the report.
    QCOMPARE(calls.load(), 3);
    QCOMPARE(tab.progress_label->text(), QStringLiteral("3/10"));
    const QString text = tab.result_area->toPlainText();
    QVERIFY(text.contains(
        QStringLiteral("\n※ 중지됨 — 나머지 종목은 점검하지 않았습니다. 지금까지 확인한 3건만 표시합니다.\n")));
    // Two entries, not three: the unlisted stock is held as well, but its error line starts with
    // its name instead of [보유].
    QCOMPARE(text.count(QStringLiteral("\n[보유] ")), 2);
    QVERIFY(text.contains(QStringLiteral("[보유] 삼성전자(005930)")));
    QVERIFY(text.contains(QStringLiteral("[보유] NAVER(035420)")));
    QVERIFY(text.contains(QStringLiteral("[없는종목(000001)] 데이터를 가져오지 못했습니다.")));
    QVERIFY(!text.contains(QStringLiteral("현대차")));
    const std::string file = testsupport::read_file(report_path(core::today_local()));
    QVERIFY(file.find("\n※ 중지됨 — 나머지 종목은 점검하지 않았습니다. 지금까지 확인한 3건만 표시합니다.\n") !=
            std::string::npos);
  }

  void aStopDuringTheLastStockIsNoStop() {
    holdtest::Env env;
    fill_lists({{"A1", "가"}, {"A2", "나"}}, {});
    StockCheckTab tab;
    Gate last;
    tab.check_fn = [&](const holdings::CheckTarget& t) {
      // A2 is the last target, so once the gate is reached there is nothing left for a stop to
      // skip.
      if (t.code == "A2") last.arrive();
      return std::optional(scripted(t, core::VerdictAction::Wait));
    };
    QSignalSpy ended(&tab, &StockCheckTab::check_ended);
    tab.run_check();
    QTRY_VERIFY_WITH_TIMEOUT(last.arrived(), 20000);
    // The request arrives while A2 is still being checked. Both stocks get their results, so the
    // report must read as complete.
    tab._stop_check();
    last.open();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    const QString text = tab.result_area->toPlainText();
    QVERIFY(!text.contains(QStringLiteral("중지됨")));
    QVERIFY(text.contains(QStringLiteral("[보유] 가(A1)")) && text.contains(QStringLiteral("[보유] 나(A2)")));
    QVERIFY(!text.contains(QStringLiteral("매수·매도 신호")));  // 진입보류 is no signal
  }

  void errorsOfOneStockDoNotStopTheOthers() {
    holdtest::Env env;
    fill_lists({{"A1", ""}, {"A2", "나"}}, {});
    StockCheckTab tab;
    tab.check_fn = [&](const holdings::CheckTarget& t) -> std::optional<holdings::CheckResult> {
      // The exception's text goes into the error line as it is, after the stock's name and code.
      if (t.code == "A1") throw std::runtime_error("자료가 이상합니다");
      return scripted(t, core::VerdictAction::Undecided);
    };
    QSignalSpy ended(&tab, &StockCheckTab::check_ended);
    tab.run_check();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    // A1 comes first in the targets, yet its error follows A2's entry. Its empty name is replaced
    // by the code, giving [A1(A1)]. Undecided raises no signal notice either.
    QCOMPARE(
        tab.result_area->toPlainText(),
        QStringLiteral("===== 종목점검 · %1 =====\n[보유] 나(A2)  현재가 -  판단: 판정불가\n   가격위치: P-중립 - 중간 "
                       "지대\n   기술신호: S-관망 - 신호 없음\n   도담점수: 50/100 (C등급)\n\n[A1(A1)] 분석 중 오류: "
                       "자료가 이상합니다\n")
            .arg(QString::fromStdString(core::iso_date(core::today_local()))));
  }

  void reportBuilderRoundsTiesToEven() {
    holdings::CheckResult r = scripted({"005930", "", "보유"}, core::VerdictAction::Hold);
    // A tie on purpose: rounding half up would give 73, while rounding to even gives 72.
    r.total100 = 72.5;
    r.price = 71500;
    // Calls the builder directly with a fixed date, so no tab, file or current day is involved and
    // the heading can be a literal.
    const holdings::CheckReport rep = holdings::build_check_report({r}, {}, false, core::make_date(2026, 7, 17));
    // One element for the heading and one for the stock: an entry is a single string with line
    // breaks inside it.
    QCOMPARE(rep.file_lines.size(), size_t(2));
    QCOMPARE(QString::fromStdString(rep.file_lines[0]), QStringLiteral("===== 종목점검 · 2026-07-17 ====="));
    QVERIFY(QString::fromStdString(rep.file_lines[1])
                .startsWith(QStringLiteral("\n[보유] 005930(005930)  현재가 71,500원")));
    // The grade is the C set by scripted(); the builder prints it as given and does not work it
    // out again from 72.5.
    QVERIFY(QString::fromStdString(rep.file_lines[1]).endsWith(QStringLiteral("도담점수: 72/100 (C등급)")));
  }
};

RAON_UI_TEST(StockCheckTabTest);
#include "stock_check_tab_test.moc"
