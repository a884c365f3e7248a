// The ETF tab and the ETF window on the in-process sample market: a run's steps and failures,
// row selection, the details page of a Korean ETF and the notice of a US one, and the holding
// lookup. Also the notebook's order of tabs.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "analysis_screen/analysis_run.h"
#include "analysis_screen/chart_analysis_tab.h"
#include "analysis_screen/stock_popup_window.h"
#include "app/main_window.h"
#include "brokerage_screen/toss_account_tab.h"
#include "brokerage_screen/toss_setup_dialog.h"
#include "engine/price_data.h"
#include "engine/stock_search.h"
#include "etf/etf_analysis.h"
#include "etf_screen/etf_analysis_tab.h"
#include "etf_screen/etf_detail_popup.h"
#include "platform/storage.h"
#include "sample_market/demo.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/support/test_support.h"
#include "tests/support/demo_day.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"

using app::ETFAnalysisTab;
using app::ETFDetailPopup;
using etf_analysis::EtfDetail;
using etf_analysis::RankingEntry;

namespace {

// A row that doesn't exist gives an empty list, so a comparison fails with a message where a null
// item would crash.
QStringList row_texts(QTreeWidget* t, int row) {
  QStringList out;
  QTreeWidgetItem* it = t->topLevelItem(row);
  for (int c = 0; it && c < t->columnCount(); ++c) out << it->text(c);
  return out;
}

QStringList column_texts(QTreeWidget* t, int col) {
  QStringList out;
  for (int r = 0; r < t->topLevelItemCount(); ++r) out << t->topLevelItem(r)->text(col);
  return out;
}

// The texts of the details page, top to bottom.
QStringList details_texts(ETFDetailPopup& w) {
  QStringList out;
  for (QLabel* l : w.details_body->findChildren<QLabel*>()) out << l->text();
  return out;
}

// Looks at direct children alone, so windows opened from within a popup aren't counted. The tests
// read the result as the order of opening.
std::vector<ETFDetailPopup*> popups_of(QWidget* parent) {
  std::vector<ETFDetailPopup*> out;
  for (auto* p : parent->findChildren<ETFDetailPopup*>(Qt::FindDirectChildrenOnly)) out.push_back(p);
  return out;
}

// The loop walks a copy of the list, so each deletion may change the parent's children without
// disturbing it.
void close_all(QWidget* parent) {
  for (auto* p : popups_of(parent)) delete p;
}

// A full set of details with values picked for their display: 12345.6 has to round, 25.125 lies
// halfway between two decimals, and the five-year return is absent while its period is still
// listed. A test changes the one piece it is about.
EtfDetail sample_detail() {
  EtfDetail d;
  d.code = "999999";
  d.isin = "KR7999999000";
  d.name = "테스트 200";
  d.manager = "테스트자산운용";
  d.fee_desc = "총보수 연 0.15%";
  d.nav_eok_won = 12345.6;
  d.listed_date = "20201215";
  d.holdings = {{"삼성전자", 25.125}, {"없는회사", 3.0}};
  d.sectors = {{"전기·전자", 40.0}};
  d.countries = {{"대한민국", 100.0}};
  etf_analysis::PeriodRow nav;
  nav.basis = "기준가";
  for (const auto& [label, key] : etf_analysis::_PERIOD_COLUMNS)
    nav.returns.emplace_back(std::string(label), label == "5년" ? std::nullopt : std::optional<double>(12.34));
  d.period_returns = {nav};
  return d;
}

}  // namespace

// The tests share one demo market and the process-wide storage settings. Qt Test runs initTestCase
// once before the first test and cleanup after each one, so a test may set faults or another base
// folder without undoing it. Most tests build a real widget, wait for its signals in the event
// loop and compare the texts on screen; some hand results straight to the widget's handlers to
// reach states the market doesn't produce.
class EtfScreensTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testsupport::TempDir> home_;
  // Declared after `home_`, so these are destroyed before the folder they point into.
  std::unique_ptr<testsupport::ScopedEnv> local_, xdg_;

  // A window whose own fetch has already handed back: the details a test hands it next are the
  // only ones it will show. By default a Korean ETF of the sample market (its analysis works);
  // a code the market does not list also ends its analysis with an error box.
  std::unique_ptr<ETFDetailPopup> settled_popup(std::string code = {}) {
    // The best-ranked domestic ETF is asked for anew each time, so no code of the sample market is
    // fixed here.
    if (code.empty()) code = etf_analysis::get_domestic_top(1).at(0).code;
    auto w = std::make_unique<ETFDetailPopup>(nullptr, code, "테스트 200");
    QSignalSpy shown(w.get(), &ETFDetailPopup::details_shown);
    // Null after 15 seconds without the signal; callers check the pointer before they use it.
    if (!shown.wait(15000)) return nullptr;
    return w;
  }

 private Q_SLOTS:
  // Both settings variables point into the temporary home before storage is reset and the market
  // starts, so the tests don't touch the user's own settings. LOCALAPPDATA serves Windows,
  // XDG_CONFIG_HOME the Linux desktops.
  void initTestCase() {
    home_ = std::make_unique<testsupport::TempDir>();
    local_ = std::make_unique<testsupport::ScopedEnv>("LOCALAPPDATA", (home_->path() / "local").string());
    xdg_ = std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_HOME", (home_->path() / "config").string());
    storage::detail::reset();
    testsupport::start_pinned_demo();
  }
  // Runs after a failed test as well, so neither a fault nor a base folder that has since been
  // deleted reaches the next one.
  void cleanup() {
    sample_market::demo_market()->knobs().clear_faults();
    storage::set_base_dir_for_tests({});
  }

  // Fills both tables by hand, then lets a run fail in its first step. What the user had on screen
  // has to survive, and the tab has to be ready for another run.
  void aFailingDomesticRankingKeepsBothTables() {
    ETFAnalysisTab tab;
    tab.show();
    tab._domestic_done({{"069500", "KODEX 200", 35000, 12.5}});
    tab._overseas_done({{"SPY", "SPDR S&P 500 ETF Trust", 500.5, -3.2}, {"QQQ", "Invesco QQQ Trust", 400, -4}});
    const QStringList domestic_row = {"1", "069500", "KODEX 200", "12.50", "35,000원"};
    QCOMPARE(row_texts(tab.domestic_table, 0), domestic_row);
    QCOMPARE(row_texts(tab.overseas_table, 1), (QStringList{"2", "QQQ", "Invesco QQQ Trust", "-4.00", "$400.00"}));
    // Column 3 is the return; -4 takes the colour of a falling price.
    QCOMPARE(tab.overseas_table->topLevelItem(1)->foreground(3).color(), ui::qcolor(ui::PRICE_DOWN_COLOR));
    QCOMPARE(popups_of(&tab).size(), size_t(0));  // filling selects no row

    // Hits the address of the domestic listing, which the run reads first, so it ends before the
    // overseas step.
    sample_market::demo_market()->knobs().add_fault(
        {"/naver_finance/api/sise/etfItemList.nhn", sample_market::FaultKind::Http5xx, -1});
    // Has to exist before the click: the error box opens while the test waits in the event loop,
    // and its title, text and details are read from `seen` afterwards.
    uitest::DialogAnswerer answerer;
    QSignalSpy ended(&tab, &ETFAnalysisTab::run_ended);
    QTest::mouseClick(tab.run_button, Qt::LeftButton);
    QVERIFY(!tab.run_button->isEnabled());
    // Qt draws a bar whose minimum and maximum are both 0 as busy, without a percentage; after the
    // failure the maximum has to be above 0 again.
    QCOMPARE(tab.progress->maximum(), 0);  // moving
    QCOMPARE(tab.status_label->text(), QStringLiteral("국내 ETF 수익률을 불러오는 중..."));
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    QCOMPARE(ended[0][0].toBool(), false);
    QCOMPARE(answerer.seen.size(), size_t(1));
    QCOMPARE(answerer.seen[0].title, QStringLiteral("ETF 분석 실패"));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Critical);
    QVERIFY2(answerer.seen[0].text.startsWith(QStringLiteral("국내 ETF 조회 실패: ")),
             qPrintable(answerer.seen[0].text));
    // Longer than the bare prefix, so some reason follows it.
    QVERIFY(answerer.seen[0].text.size() > QStringLiteral("국내 ETF 조회 실패: ").size());
    // The address and the status wait behind the details.
    QVERIFY2(!answerer.seen[0].text.contains(QStringLiteral("http")) && !answerer.seen[0].text.contains("503"),
             qPrintable(answerer.seen[0].text));
    QVERIFY2(answerer.seen[0].detail.contains(QStringLiteral("http://127.0.0.1")), qPrintable(answerer.seen[0].detail));
    QVERIFY(tab.run_button->isEnabled());
    QCOMPARE(tab.status_label->text(), QString());
    QVERIFY(tab.progress->maximum() > 0);
    QCOMPARE(tab.progress->value(), 0);
    QCOMPARE(tab.domestic_table->topLevelItemCount(), 1);
    QCOMPARE(row_texts(tab.domestic_table, 0), domestic_row);
    QCOMPARE(tab.overseas_table->topLevelItemCount(), 2);
    // The result lists are kept along with the rows. Other tests here pair row r with result r, so
    // the two have to stay the same length.
    QCOMPARE(tab.domestic_results.size(), size_t(1));
    QCOMPARE(tab.overseas_results.size(), size_t(2));
  }

  // The tab announces 300 candidates before it has read the file; from the first finished
  // candidate on it has to show the true total of 5, and the bar has to end there too.
  void aShortCandidateFileCountsAgainstItsRealTotal() {
    // Four candidates the sample market trades and one it does not know.
    testsupport::TempDir base;
    std::vector<std::string> traded;
    {
      // Picks the tickers from the shipped list, so this has to happen before the base folder is
      // moved to the short one.
      storage::set_base_dir_for_tests({});
      for (const auto& [ticker, name] : etf_analysis::_load_overseas_candidates()) {
        const auto* in = sample_market::demo_market()->world().find(ticker);
        if (in && in->kind == sample_market::Kind::UsEtf) traded.push_back(ticker);
        if (traded.size() == 4) break;
      }
    }
    QCOMPARE(traded.size(), size_t(4));
    std::string csv = "\xEF\xBB\xBF티커,이름\n";
    for (const auto& t : traded) csv += t + ",펀드 " + t + "\n";
    csv += "NOSUCH,없는 펀드\n";
    testsupport::write_file(base / "해외ETF후보.csv", csv);
    // From here on the ranking reads the five-row file; cleanup moves the base folder back.
    storage::set_base_dir_for_tests(base.path());

    ETFAnalysisTab tab;
    // Both spies are in place before the run starts, because the first status may be sent from
    // within run_analysis itself.
    QSignalSpy statuses(&tab, &ETFAnalysisTab::status_changed);
    QSignalSpy ended(&tab, &ETFAnalysisTab::run_ended);
    tab.run_analysis();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    QCOMPARE(ended[0][0].toBool(), true);

    QStringList seen;
    for (const auto& args : statuses) seen << args[0].toString();
    QStringList expected = {QStringLiteral("국내 ETF 수익률을 불러오는 중..."),
                            QStringLiteral("해외 ETF 후보 300개 수익률 계산 중... 0/300")};
    // NOSUCH counts as a finished candidate although it has no prices, so the count reaches 5 of 5
    // while the table below gets four rows.
    for (int i = 1; i <= 5; ++i) expected << QStringLiteral("해외 ETF 후보 수익률 계산 중... %1/5").arg(i);
    expected << QStringLiteral("완료");
    QCOMPARE(seen, expected);
    QCOMPARE(tab.progress->maximum(), 5);
    QCOMPARE(tab.progress->value(), 5);
    QVERIFY(tab.run_button->isEnabled());

    QCOMPARE(tab.domestic_table->topLevelItemCount(), 50);
    QCOMPARE(tab.overseas_table->topLevelItemCount(), 4);  // NOSUCH has no prices
    QCOMPARE(column_texts(tab.overseas_table, 0), (QStringList{"1", "2", "3", "4"}));
    for (int r = 0; r < 4; ++r) {
      // Row r shows result r. The expected texts are built from the stored result, with two
      // decimals for the return and the shared price format for the code's market.
      const RankingEntry& e = tab.overseas_results[size_t(r)];
      QCOMPARE(row_texts(tab.overseas_table, r),
               (QStringList{QString::number(r + 1), QString::fromStdString(e.code), QString::fromStdString(e.name),
                            QString::number(e.return_pct, 'f', 2),
                            QString::fromStdString(core::format_price(e.code, e.price))}));
      QVERIFY(tab.overseas_table->topLevelItem(r)->text(4).startsWith('$'));
      if (r > 0) QVERIFY(tab.overseas_results[size_t(r) - 1].return_pct >= e.return_pct);
    }
    const QStringList first = row_texts(tab.domestic_table, 0);
    // The won price has no decimals; the return has exactly two and may be negative.
    QVERIFY2(QRegularExpression(QStringLiteral("^[\\d,]+원$")).match(first[4]).hasMatch(), qPrintable(first[4]));
    QVERIFY2(QRegularExpression(QStringLiteral("^-?\\d+\\.\\d\\d$")).match(first[3]).hasMatch(), qPrintable(first[3]));
  }

  void selectingRowsOpensOneWindowPerRow() {
    ETFAnalysisTab tab;
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // Three real codes, since each popup starts its own fetches as soon as it opens.
    std::vector<RankingEntry> top = etf_analysis::get_domestic_top(3);
    QCOMPARE(top.size(), size_t(3));
    tab._domestic_done(top);
    QCOMPARE(popups_of(&tab).size(), size_t(0));  // filling opens nothing

    tab.domestic_table->setFocus();
    // Making a row current selects it, and the selection alone opens the window; no click is
    // needed.
    tab.domestic_table->setCurrentItem(tab.domestic_table->topLevelItem(0));
    QCOMPARE(popups_of(&tab).size(), size_t(1));
    // The new window may have taken the focus, so the tab takes it back before the keys are sent.
    // Two presses of Down then move through rows 1 and 2, which makes three windows in all.
    tab.activateWindow();
    tab.domestic_table->setFocus();
    QTest::keyClick(tab.domestic_table, Qt::Key_Down);
    QTest::keyClick(tab.domestic_table, Qt::Key_Down);
    const auto popups = popups_of(&tab);
    QCOMPARE(popups.size(), size_t(3));
    for (size_t i = 0; i < 3; ++i) {
      QCOMPARE(popups[i]->windowTitle(), QString::fromStdString(top[i].name + "(" + top[i].code + ") ETF 분석"));
      QCOMPARE(QString::fromStdString(popups[i]->code), QString::fromStdString(top[i].code));
    }
    QCOMPARE(popups[0]->size(), QSize(1180, 720));
    // It has the tab as its parent, yet has to be a window of its own and not a widget drawn
    // inside the tab.
    QVERIFY(popups[0]->isWindow());
    close_all(&tab);
  }

  // For a US code the details page is settled on construction: the notice is there at once, and
  // the chart analysis runs on its own.
  void aUsEtfShowsTheNoticeAndItsChart() {
    ETFDetailPopup w(nullptr, "SPY", "SPDR S&P 500 ETF Trust");
    QCOMPARE(w.windowTitle(), QStringLiteral("SPDR S&P 500 ETF Trust(SPY) ETF 분석"));
    QCOMPARE(w.notebook->count(), 2);
    QCOMPARE(w.notebook->tabText(0), QStringLiteral("차트/종목분석"));
    QCOMPARE(w.notebook->tabText(1), QStringLiteral("ETF 상세정보(구성종목·비중)"));
    // The window is tied to one code, so its chart tab has no search field and `entry` stays null.
    QVERIFY(w.chart_tab->hide_search());
    QVERIFY(!w.chart_tab->entry);
    const QStringList notice = {
        QStringLiteral("해외 ETF는 아직 구성종목·비중 정보를 지원하지 않습니다.\n"
                       "(FunETF 해외 ETF 상세페이지에 종목코드만으로 접근하는 방법을 찾지 "
                       "못했습니다)")};
    QCOMPARE(details_texts(w), notice);

    QSignalSpy runs(w.chart_tab, &app::ChartAnalysisTab::run_ended);
    QSignalSpy shown(&w, &ETFDetailPopup::details_shown);
    QTRY_VERIFY_WITH_TIMEOUT(runs.count() >= 1, 60000);
    // The second argument of run_ended tells how the run ended.
    QCOMPARE(runs.last()[1].toInt(), static_cast<int>(app::RunEnd::Result));
    QVERIFY(w.chart_tab->last_result);
    QCOMPARE(QString::fromStdString(w.chart_tab->selected_code), QStringLiteral("SPY"));
    // By now a whole chart run has gone by, time enough for a details fetch to have reported if
    // one had been started.
    QCOMPARE(shown.count(), 0);  // nothing was fetched for the details
    QCOMPARE(details_texts(w), notice);
    // The table pointers are null while the page shows a message in place of tables.
    QVERIFY(!w.holdings_table);
  }

  void aKoreanEtfShowsFunEtfDetails() {
    const std::vector<RankingEntry> top = etf_analysis::get_domestic_top(1);
    QCOMPARE(top.size(), size_t(1));
    ETFDetailPopup w(nullptr, top[0].code, top[0].name);
    // Read before the event loop gets a turn, while the fetch can't have replaced the loading text
    // yet.
    QCOMPARE(details_texts(w), QStringList{QStringLiteral("FunETF에서 ETF 상세정보를 불러오는 중...")});
    QSignalSpy shown(&w, &ETFDetailPopup::details_shown);
    QVERIFY(shown.wait(15000));
    // Fetches the same details a second time to compare with; the checks after it guard the
    // optional fields and the first holding used below.
    const auto detail = etf_analysis::get_domestic_etf_detail(top[0].code);
    QVERIFY(detail && detail->name && detail->listed_date && !detail->holdings.empty());

    const QStringList texts = details_texts(w);
    QCOMPARE(texts[0], QString::fromStdString(*detail->name + "  ·  운용사: " + detail->manager.value_or("-")));
    QVERIFY2(QRegularExpression(QStringLiteral("^순자산\\(운용금액\\) [\\d,]+억원   ·   상장일 \\d{4}-\\d\\d-\\d\\d$"))
                 .match(texts[1])
                 .hasMatch(),
             qPrintable(texts[1]));
    QVERIFY(w.holdings_table && w.sectors_table && w.countries_table && w.period_table);
    QCOMPARE(w.holdings_table->topLevelItemCount(), int(detail->holdings.size()));
    QCOMPARE(row_texts(w.holdings_table, 0), (QStringList{QString::fromStdString(detail->holdings[0].name),
                                                          QString::number(detail->holdings[0].weight_pct, 'f', 2)}));
    // One column for the period names and one per basis, with at least one basis column even when
    // there are none: three bases give 4 columns, no basis gives 2.
    QCOMPARE(w.period_table->columnCount(), 1 + std::max(1, int(detail->period_returns.size())));
    QCOMPARE(w.period_table->topLevelItemCount(), 8);
  }

  // A listing date is shown when it has exactly eight digits, split as 2020-12-15. In any other
  // form the date and its separator are left out, while the net assets keep their place and say so
  // when they are missing.
  void theDetailsPageLineByLine_data() {
    QTest::addColumn<QString>("listed_date");
    QTest::addColumn<bool>("with_nav");
    QTest::addColumn<QString>("facts");
    QTest::newRow("eight digits") << "20201215" << true << "순자산(운용금액) 12,346억원   ·   상장일 2020-12-15";
    QTest::newRow("seven digits") << "2020121" << true << "순자산(운용금액) 12,346억원";
    QTest::newRow("already dashed") << "2020-12-15" << true << "순자산(운용금액) 12,346억원";
    QTest::newRow("no date") << "" << true << "순자산(운용금액) 12,346억원";
    QTest::newRow("no net assets") << "20201215" << false << "순자산(운용금액) 정보 없음   ·   상장일 2020-12-15";
  }
  void theDetailsPageLineByLine() {
    QFETCH(QString, listed_date);
    QFETCH(bool, with_nav);
    QFETCH(QString, facts);
    auto w = settled_popup();
    QVERIFY(w);
    EtfDetail d = sample_detail();
    // An empty text in the data table stands for a date that is absent, since the column can't
    // hold a missing value.
    d.listed_date = listed_date.isEmpty() ? std::nullopt : std::optional<std::string>(listed_date.toStdString());
    if (!with_nav) d.nav_eok_won.reset();
    w->_details_done(d);
    // `value` gives an empty text for a line that isn't there, so a page that is too short fails
    // the comparison and doesn't stop the program.
    const QStringList texts = details_texts(*w);
    QCOMPARE(texts.value(0), QStringLiteral("테스트 200  ·  운용사: 테스트자산운용"));
    QCOMPARE(texts.value(1), facts);
    QCOMPARE(texts.value(2), QStringLiteral("총보수 연 0.15%"));
    QVERIFY(texts.contains(QStringLiteral("구성종목 비중 TOP 10 (더블클릭하면 그 종목 분석)")));
    QVERIFY(texts.contains(QStringLiteral("업종별 비중 TOP 10")));
    QVERIFY(texts.contains(QStringLiteral("국가별 비중")));
    QVERIFY(texts.contains(QStringLiteral("기간별 수익률(%)")));
    QVERIFY(texts.last().contains(QStringLiteral("FunETF")));

    // 25.125 is exact in binary, so this is a true tie, and it is shown as 25.12.
    QCOMPARE(row_texts(w->holdings_table, 0), (QStringList{"삼성전자", "25.12"}));
    QCOMPARE(row_texts(w->countries_table, 0), (QStringList{"대한민국", "100.00"}));
    QCOMPARE(w->holdings_table->headerItem()->text(1), QStringLiteral("비중(%)"));
    QStringList headings;
    for (int c = 0; c < w->period_table->columnCount(); ++c) headings << w->period_table->headerItem()->text(c);
    QCOMPARE(headings, (QStringList{"기간", "기준가"}));
    QCOMPARE(column_texts(w->period_table, 0),
             (QStringList{"1개월", "3개월", "6개월", "1년", "3년", "5년", "연초이후", "상장이후"}));
    // Returns have one decimal, unlike the weights: 12.34 becomes 12.3. The absent five-year value
    // is a dash, so its row isn't lost.
    QCOMPARE(column_texts(w->period_table, 1), (QStringList{"12.3", "12.3", "12.3", "12.3", "12.3", "-", "12.3", "12.3"}));
  }

  // At the window's default size every period, every basis and every value is on screen whole:
  // no scroll bar, no elided heading or label, and every weight table uses its whole width.
  void thePeriodTableFitsItsColumn() {
    auto w = settled_popup();
    QVERIFY(w);
    EtfDetail d = sample_detail();
    // Longer than its column is likely to hold; the tooltip checked at the end has to carry the
    // name in full.
    d.holdings[0].name = "아주 긴 이름의 구성종목 주식회사 보통주";
    const char* bases[] = {"기준가(NAV)", "기초지수", "시장가격(종가)"};
    d.period_returns.clear();
    // Three bases with four-digit returns make the table about as wide as it gets. The one-year
    // value is negative in each basis to test the other colour.
    for (const char* b : bases) {
      etf_analysis::PeriodRow r;
      r.basis = b;
      for (const auto& [label, key] : etf_analysis::_PERIOD_COLUMNS)
        r.returns.emplace_back(std::string(label), label == "1년" ? -123.45 : 1234.56);
      d.period_returns.push_back(r);
    }
    w->_details_done(d);
    // Column widths and row positions count once the page is laid out on screen, so its tab is
    // brought to the front and awaited first.
    w->notebook->setCurrentWidget(w->details_tab);
    QTRY_VERIFY(w->period_table->isVisible());
    QTreeWidget* t = w->period_table;
    QVERIFY(!t->horizontalScrollBar()->isVisible() && !t->verticalScrollBar()->isVisible());
    QCOMPARE(t->topLevelItemCount(), 8);
    const QFontMetrics fm(t->font());
    const QFontMetrics head_fm(t->header()->font());
    for (int c = 0; c < t->columnCount(); ++c) {
      // The right edge of each column has to lie inside the visible area: its left position plus
      // its width.
      QVERIFY(t->header()->sectionViewportPosition(c) + t->columnWidth(c) <= t->viewport()->width());
      // The text needs 8 pixels beside its own width: a heading 60 pixels wide needs a column of
      // at least 68.
      QVERIFY2(head_fm.horizontalAdvance(t->headerItem()->text(c)) + 8 <= t->columnWidth(c),
               qPrintable(QStringLiteral("%1: %2 in %3 of %4")
                              .arg(t->headerItem()->text(c))
                              .arg(head_fm.horizontalAdvance(t->headerItem()->text(c)))
                              .arg(t->columnWidth(c))
                              .arg(t->width())));
      for (int r = 0; r < t->topLevelItemCount(); ++r) {
        QTreeWidgetItem* it = t->topLevelItem(r);
        QVERIFY(t->viewport()->rect().contains(t->visualItemRect(it)));
        QVERIFY2(fm.horizontalAdvance(it->text(c)) + 8 <= t->columnWidth(c), qPrintable(it->text(c)));
      }
    }
    // Up in red, down in blue.
    QCOMPARE(t->topLevelItem(0)->foreground(1).color(), ui::qcolor(ui::PRICE_UP_COLOR));
    // Row 3 is the one-year period, the negative one, here under the second basis.
    QCOMPARE(t->topLevelItem(3)->foreground(2).color(), ui::qcolor(ui::PRICE_DOWN_COLOR));
    for (QTreeWidget* weights : {w->holdings_table, w->countries_table}) {
      const int used = weights->columnWidth(0) + weights->columnWidth(1);
      // Two pixels of slack are allowed between the columns and the width of the view.
      QVERIFY2(used >= weights->viewport()->width() - 2, qPrintable(QString::number(used)));
    }
    QCOMPARE(w->holdings_table->topLevelItem(0)->toolTip(0), QString::fromStdString(d.holdings[0].name));
  }

  // Takes one window through three states in turn: no page for the code, a page with nearly
  // nothing on it, and a failed fetch.
  void missingPiecesShowAsSuch() {
    // Takes the error box that the chart analysis opens for this code, which would otherwise wait
    // for an answer.
    uitest::DialogAnswerer chart_error;  // the analysis of an unknown code
    auto w = settled_popup("999999");
    QVERIFY(w);
    // FunETF had no page for the code.
    QCOMPARE(details_texts(*w),
             QStringList{QStringLiteral("FunETF에서 이 종목의 상세페이지를 찾지 못했습니다(ETF가 아니거나 상장폐지된 "
                                        "코드일 수 있습니다).")});
    QVERIFY(!w->holdings_table);

    EtfDetail bare;
    bare.code = "999999";
    w->_details_done(bare);
    const QStringList texts = details_texts(*w);
    // There is neither a name nor a manager: the name leaves an empty start, the manager a dash.
    QCOMPARE(texts.value(0), QStringLiteral("  ·  운용사: -"));
    QCOMPARE(texts.value(1), QStringLiteral("순자산(운용금액) 정보 없음"));
    QCOMPARE(texts.value(2), QStringLiteral("구성종목 비중 TOP 10 (더블클릭하면 그 종목 분석)"));  // no fee line
    for (QTreeWidget* t : {w->holdings_table, w->sectors_table, w->countries_table}) {
      QCOMPARE(t->topLevelItemCount(), 1);
      QCOMPARE(row_texts(t, 0), (QStringList{"(정보 없음)", ""}));
    }
    QCOMPARE(w->period_table->headerItem()->text(1), QStringLiteral("(정보 없음)"));
    // Without any basis the cells are empty; the dash is kept for a single value missing within a
    // basis.
    QCOMPARE(column_texts(w->period_table, 1), QStringList(8, QString()));

    w->_details_failed("연결 시간 초과");
    QCOMPARE(details_texts(*w), QStringList{QStringLiteral("ETF 상세정보를 불러오지 못했습니다: 연결 시간 초과\n"
                                                           "창을 닫았다가 잠시 후 다시 열어 주세요.")});
    // The page before this one had tables, so the pointer has to be cleared when they are taken
    // down, or it would point at a deleted widget.
    QVERIFY(!w->holdings_table);
  }

  void aFailingProductPageIsShownInTheTab() {
    // The fault covers the product page alone, so the listing on the next line still answers.
    sample_market::demo_market()->knobs().add_fault({"/funetf/product", sample_market::FaultKind::Http5xx, -1});
    const std::vector<RankingEntry> top = etf_analysis::get_domestic_top(1);
    ETFDetailPopup w(nullptr, top.at(0).code, top.at(0).name);
    QSignalSpy shown(&w, &ETFDetailPopup::details_shown);
    // details_shown comes after a failed fetch as well, once the message is on the page.
    QVERIFY(shown.wait(15000));
    const QStringList texts = details_texts(w);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts[0].startsWith(QStringLiteral("ETF 상세정보를 불러오지 못했습니다: ")), qPrintable(texts[0]));
    QVERIFY2(!texts[0].contains(QStringLiteral("http")), qPrintable(texts[0]));
    QVERIFY(texts[0].size() > QStringLiteral("ETF 상세정보를 불러오지 못했습니다: ").size());
  }

  void doubleClickingAHoldingLooksItUp() {
    // A fixed index of two names makes the results certain: one holding of the sample details is
    // in it, the other isn't. It is process-wide, so it is taken out again at the end.
    core::detail::set_name_index_for_tests({{"005930", "삼성전자"}, {"000660", "SK하이닉스"}});
    auto w = settled_popup();
    QVERIFY(w);
    w->notebook->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    uitest::DialogAnswerer answerer;
    QSignalSpy lookups(w.get(), &ETFDetailPopup::lookup_ended);
    // A real double-click, once the freshly built table is laid out on screen.
    auto double_click = [&](QTreeWidget* t, int row) {
      // Tables are rebuilt with each set of details, so the item is looked up for each click and
      // not kept between them.
      QTreeWidgetItem* item = t->topLevelItem(row);
      // Lets events run until the row has a place on screen; without one there would be no point
      // to click at.
      const bool ready = QTest::qWaitFor([&] { return t->isVisible() && t->visualItemRect(item).isValid(); });
      if (!ready) return false;
      // What a window system delivers: a click, then a press that comes with a double-click event.
      QWidget* vp = t->viewport();
      const QPoint at = t->visualItemRect(item).center();
      QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, at);
      QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, at);
      QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), QPointF(vp->mapToGlobal(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(vp, &dbl);
      QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, at);
      return true;
    };

    // The "(정보 없음)" row of an empty holdings table looks nothing up.
    EtfDetail empty;
    empty.code = "999999";
    w->_details_done(empty);
    // The count of 1 and the single box checked below cover this click too: a lookup started from
    // the placeholder row would show up in them.
    QVERIFY(double_click(w->holdings_table, 0));

    w->_details_done(sample_detail());
    QVERIFY(double_click(w->holdings_table, 1));  // 없는회사
    // lookup_ended is sent for a name that isn't found as well, after the notice has been
    // answered.
    QTRY_COMPARE_WITH_TIMEOUT(lookups.count(), 1, 15000);
    QCOMPARE(answerer.seen.size(), size_t(1));
    QCOMPARE(answerer.seen[0].title, QStringLiteral("안내"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("'없는회사'에 대한 종목 코드를 찾지 못했습니다."));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Information);

    QVERIFY(double_click(w->holdings_table, 0));  // 삼성전자
    QTRY_COMPARE_WITH_TIMEOUT(lookups.count(), 2, 15000);
    // A name that is found opens a stock window owned by this ETF window, so it is looked for
    // among its children.
    const auto stock_windows = w->findChildren<app::StockPopupWindow*>();
    QCOMPARE(stock_windows.size(), 1);
    QCOMPARE(stock_windows[0]->windowTitle(), QStringLiteral("삼성전자(005930) 분석"));
    QCOMPARE(stock_windows[0]->parentWidget(), w.get());

    // Called directly, because a lookup in the fixed index above doesn't fail. It has to report
    // its end like the other two outcomes, which makes three.
    w->_lookup_failed("삼성전자", "색인을 만들 수 없습니다");
    QCOMPARE(answerer.seen.size(), size_t(2));
    QCOMPARE(answerer.seen[1].title, QStringLiteral("조회 실패"));
    QCOMPARE(answerer.seen[1].text,
             QStringLiteral("'삼성전자' 종목 조회 중 오류: 색인을 만들 수 없습니다\n잠시 후 다시 시도해 주세요."));
    QCOMPARE(lookups.count(), 3);
    core::detail::reset_name_index_for_tests();
  }

  void theNotebookKeepsTheShellsOrderOfTabs() {
    uitest::Scratch scratch;
    // `parent` is declared after the window, so the tabs it owns are destroyed first, while the
    // App they were made with still exists.
    app::App window(scratch.options());
    QWidget parent;
    const std::vector<app::App::Tab> tabs = app::App::default_tabs(window, &parent);
    const QStringList order = {"종목 분석", "실시간 추천종목", "ETF 분석", "종목점검", "내 계좌(토스)"};
    QStringList labels;
    for (const auto& t : tabs) labels << t.label;
    QCOMPARE(labels, order);
    // The cast gives null for a widget of another class, so the label and the widget behind it are
    // both checked.
    QVERIFY(qobject_cast<ETFAnalysisTab*>(tabs[2].widget));
    QVERIFY(qobject_cast<app::TossAccountTab*>(window.toss_tab.data()));
    for (const auto& t : tabs)
      if (t.label == QStringLiteral("내 계좌(토스)")) {
        QVERIFY(t.on_selected);
        t.on_selected();  // no keys in the scratch folders: the invitation, no dialog
        auto* toss = qobject_cast<app::TossAccountTab*>(t.widget);
        // Selecting the tab has to look for the keys, which sets the flag, and still not open the
        // setup dialog by itself.
        QVERIFY(toss && toss->_checked_setup && !toss->setup_dialog);
      }
  }
};

RAON_UI_TEST(EtfScreensTest);

#include "etf_screens_test.moc"
