// The two screens in the real notebook: their places among the five tabs, and the list panels
// rereading their files whenever 종목점검 becomes the selected tab.
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "app/auth.h"
#include "app/login_screen.h"
#include "app/main_window.h"
#include "holdings_screen/stock_check_tab.h"
#include "holdings_screen/stock_list_panel.h"
#include "screening_screen/recommend_tab.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/holdings_ui/fixtures.h"

// Drives the real main window from login to tab selection, with list files in a scratch folder and
// the brokerage pointed at the sample market.
class NotebookTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { holdtest::market(); }

  void tabsInOrderAndTheCheckTabRereadsItsLists() {
    // Declared before the window so that it is destroyed after it: the scratch folders stay in
    // place for as long as the window may touch its files.
    holdtest::Env env;
    uitest::Scratch s;
    s.tabs = &app::App::default_tabs;
    // The password has to be stored before the login below types the same text.
    app::_save_password("start-pw", s.auth_path());
    app::App w(s.options());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::keyClicks(w.login_frame->first_entry, "start-pw");
    QTest::keyClick(w.login_frame->first_entry, Qt::Key_Return);
    // The notebook pointer may still be null right after the key press, so it is tested before use
    // and retried.
    QTRY_VERIFY(w.notebook && w.notebook->isVisible());

    QStringList labels;
    for (int i = 0; i < w.notebook->count(); ++i) labels << w.notebook->tabText(i);
    QCOMPARE(labels, (QStringList{"종목 분석", "실시간 추천종목", "ETF 분석", "종목점검", "내 계좌(토스)"}));
    QVERIFY(qobject_cast<app::RecommendTab*>(w.notebook->widget(1)));
    auto* check = qobject_cast<app::StockCheckTab*>(w.notebook->widget(3));
    QVERIFY(check);
    QCOMPARE(w.check_tab.data(), static_cast<QWidget*>(check));

    // Another screen changes both files; selecting the tab brings the changes in.
    holdings::_write_stock_csv(storage::holdings_path(), {{"005930", "삼성전자"}});
    holdings::_write_stock_csv(storage::watchlist_path(), {{"035720", "카카오"}, {"AAPL", "Apple"}});
    // Writing the files alone changes nothing on screen; the rows appear only through the
    // selection that follows.
    QCOMPARE(check->holdings_panel->table->topLevelItemCount(), 0);
    // The columns are compared with no wait in between, so the reread must finish before
    // setCurrentIndex returns.
    w.notebook->setCurrentIndex(3);
    QCOMPARE(holdtest::column(check->holdings_panel->table, 0), (QStringList{"005930"}));
    QCOMPARE(holdtest::column(check->watchlist_panel->table, 0), (QStringList{"035720", "AAPL"}));
  }
};

RAON_UI_TEST(NotebookTest);
#include "notebook_test.moc"
