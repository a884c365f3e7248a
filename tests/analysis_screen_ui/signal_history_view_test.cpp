// The "신호 이력" view beside the report on the in-process sample market: the summary and the
// calls fill from a worker after the analysis result, the markers on the daily candles follow
// its switch, and a click on an old call brings its bar into the chart.
#include "analysis_screen/signal_history_view.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>
#include <memory>

#include "analysis_screen/chart_analysis_tab.h"
#include "analysis_screen/chart_figure.h"
#include "analysis_screen/chart_panel.h"
#include "platform/storage.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/support/demo_day.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"

using app::ChartAnalysisTab;

class SignalHistoryViewTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testsupport::TempDir> dir_;
  std::unique_ptr<testsupport::ScopedEnv> local_, config_;

 private Q_SLOTS:
  void initTestCase() {
    dir_ = std::make_unique<testsupport::TempDir>();
    local_ = std::make_unique<testsupport::ScopedEnv>("LOCALAPPDATA", (*dir_ / "local").string());
    config_ = std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_HOME", (*dir_ / "config").string());
    testsupport::start_pinned_demo();
  }

  void fills_after_the_result_and_drives_the_chart() {
    ChartAnalysisTab tab(nullptr, true);
    tab.resize(1400, 900);
    tab.show();
    app::SignalHistoryView* view = tab.history_view;
    QVERIFY(view);
    QCOMPARE(tab.result_tabs->tabText(1), QStringLiteral("신호 이력"));
    QCOMPARE(view->disclaimer_label->text(), QStringLiteral("과거 결과는 미래 수익을 보장하지 않습니다."));
    QCOMPARE(view->calls_table->rowCount(), 0);

    QSignalSpy ready(view, &app::SignalHistoryView::history_ready);
    QSignalSpy ended(&tab, &ChartAnalysisTab::run_ended);
    tab._pick_stock("005930", "삼성전자");
    QVERIFY(ended.wait(30000));
    QVERIFY(tab.last_result);
    QElapsedTimer since_result;
    since_result.start();
    QVERIFY(ready.wait(30000));
    const qint64 ms = since_result.elapsed();
    qInfo("signal history shown %lld ms after the analysis result", static_cast<long long>(ms));

    const auto h = view->history();
    QVERIFY(h && !h->calls.empty());
    QCOMPARE(h->days.back().date, tab.last_result->daily.dates.back());
    // Summary: a row per verdict that occurred, then per signal; calls newest first.
    QCOMPARE(view->summary_table->rowCount(), static_cast<int>(h->by_action.size() + h->by_signal.size()));
    QCOMPARE(view->summary_table->item(0, 0)->text(), QString::fromStdString(h->by_action[0].key));
    QCOMPARE(view->calls_table->rowCount(), static_cast<int>(h->calls.size()));
    const auto& newest = h->days[h->calls.back().day];
    QCOMPARE(view->calls_table->item(0, 0)->text(), QString::fromStdString(core::iso_date(newest.date)));
    QCOMPARE(view->calls_table->item(0, 1)->foreground().color(), ui::qcolor(ui::verdict_color(newest.action)));
    // Returns coloured by direction.
    for (int r = 0; r < view->calls_table->rowCount(); ++r) {
      const QString t = view->calls_table->item(r, 4)->text();
      const QString colour = view->calls_table->item(r, 4)->foreground().color().name();
      if (t == QStringLiteral("+0.0") || t == QStringLiteral("-0.0") || t == QStringLiteral("-"))
        QCOMPARE(colour, QStringLiteral("#000000"));
      else
        QCOMPARE(colour, QString::fromLatin1(t.startsWith('+') ? "#ff0000" : "#0000ff"));
    }

    // Markers on the daily candles for the calls among the shown bars, switchable.
    app::ChartPanel* chart = tab.chart;
    QVERIFY(chart->figure());
    auto calls_shown = [&] {
      int n = 0;
      for (const auto& c : h->calls)
        n += chart->figure()->dates().contains(QString::fromStdString(core::iso_date(h->days[c.day].date))) ? 1 : 0;
      return n;
    };
    QVERIFY(calls_shown() > 0);
    QCOMPARE(chart->drawn_call_markers(), calls_shown());
    view->markers_box->click();
    QCOMPARE(chart->drawn_call_markers(), 0);
    view->markers_box->click();
    QVERIFY(chart->drawn_call_markers() > 0);

    // A click on the oldest call draws the daily chart around it.
    const int oldest_row = view->calls_table->rowCount() - 1;
    const QString oldest = view->calls_table->item(oldest_row, 0)->text();
    view->calls_table->scrollToItem(view->calls_table->item(oldest_row, 0));
    QTest::mouseClick(view->calls_table->viewport(), Qt::LeftButton, {},
                      view->calls_table->visualItemRect(view->calls_table->item(oldest_row, 0)).center());
    QVERIFY(chart->figure());
    const QString last_bar = QString::fromStdString(core::iso_date(tab.last_result->daily.dates.back()));
    QVERIFY2(chart->figure()->dates().contains(oldest), qPrintable(oldest));
    QVERIFY(chart->figure()->dates().back() != last_bar);
    QCOMPARE(chart->drawn_call_markers(), calls_shown());
    // "차트 초기화" returns to the latest bars.
    chart->reset_view();
    QCOMPARE(chart->figure()->dates().back(), last_bar);
    // From the weekly chart a click brings back the daily one.
    tab.period_group->button(1)->click();
    QVERIFY(!tab.period_group->button(0)->isChecked());
    QCOMPARE(chart->drawn_call_markers(), 0);
    QTest::mouseClick(view->calls_table->viewport(), Qt::LeftButton, {},
                      view->calls_table->visualItemRect(view->calls_table->item(oldest_row, 0)).center());
    QVERIFY(tab.period_group->button(0)->isChecked());
    QVERIFY(chart->figure()->dates().contains(oldest));
  }
};

RAON_UI_TEST(SignalHistoryViewTest);

#include "signal_history_view_test.moc"
