// The sector browser on the sample market's industry service: the industries and the first one's
// members on opening, the number formats and colours, columns that fill the table, adding to the
// watchlist with the skipped count, a double-click opening the stock window, and failed loads
// told in Korean with the technical text only in the details.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>
#include <regex>

#include "analysis_screen/sector_browser_window.h"
#include "analysis_screen/stock_popup_window.h"
#include "holdings_screen/stock_list_panel.h"
#include "sample_market/server.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/holdings_ui/fixtures.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"

using app::SectorBrowserWindow;

namespace {

// Opens the window and waits until the first industry's members are shown.
bool open_loaded(SectorBrowserWindow* w) {
  // The spy is attached after the constructor has run, so this works only because the first load
  // ends later, through the event loop that qWaitFor keeps running. Any end of a load satisfies
  // the wait, and false means that 20 seconds passed without one.
  QSignalSpy stocks(w, &SectorBrowserWindow::stocks_ended);
  return QTest::qWaitFor([&] { return stocks.count() >= 1; }, 20000);
}

// Chooses the industry `name` and waits for its members.
bool show_industry(SectorBrowserWindow* w, const QString& name) {
  // findText gives -1 for an unknown name. An industry already chosen returns at once, since
  // setting the same index again emits no change and the wait below would run to its limit.
  const int i = w->sector_combo->findText(name);
  if (i < 0) return false;
  if (i == w->sector_combo->currentIndex()) return true;
  // The spy must exist before the index changes, or an early end of the load could be missed.
  QSignalSpy stocks(w, &SectorBrowserWindow::stocks_ended);
  w->sector_combo->setCurrentIndex(i);
  return QTest::qWaitFor([&] { return stocks.count() >= 1; }, 20000);
}

const QString SEMIS = QStringLiteral("반도체와반도체장비");

}  // namespace

class SectorBrowserTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { holdtest::market(); }
  // The market is shared by the tests of this class, so a fault set by one is removed after it,
  // even when that test failed halfway.
  void cleanup() { holdtest::market().knobs().clear_faults(); }

  void opensWithTheIndustriesAndTheFirstOnesMembers() {
    holdtest::Env env;
    auto* w = new SectorBrowserWindow(nullptr);
    QScopedPointer<SectorBrowserWindow> own(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("업종별 종목 찾기"));
    QCOMPARE(w->size(), QSize(560, 560));
    QCOMPARE(w->status_label->text(), QStringLiteral("업종 목록 불러오는 중..."));
    QCOMPARE(w->add_button->text(), QStringLiteral("선택 종목 관심종목에 추가"));
    QCOMPARE(w->table->headerItem()->text(3), QStringLiteral("등락률"));
    QVERIFY(open_loaded(w));

    QVERIFY(w->sectors.size() > 1);
    QCOMPARE(w->sector_combo->count(), static_cast<int>(w->sectors.size()));
    QCOMPARE(w->sector_combo->currentIndex(), 0);
    QCOMPARE(w->sector_combo->itemText(0), QString::fromStdString(w->sectors[0].second));
    const int n = w->table->topLevelItemCount();
    QVERIFY(n > 0);
    QCOMPARE(w->status_label->text(), QStringLiteral("%1개 종목").arg(n));
    QVERIFY(w->status_label->styleSheet().contains(QString::fromLatin1(ui::MUTED)));
    const std::regex price(R"(-|\d{1,3}(,\d{3})*)"), change(R"(-|[+-]\d+\.\d\d%)");
    for (int r = 0; r < n; ++r) {
      const QStringList row = holdtest::row_texts(w->table, r);
      QVERIFY2(std::regex_match(row[2].toStdString(), price), qPrintable(row[2]));
      QVERIFY2(std::regex_match(row[3].toStdString(), change), qPrintable(row[3]));
      QVERIFY(!row[1].contains(QStringLiteral("리츠")) && !row[1].contains(QStringLiteral("스팩")));
    }

    // Another industry: only its rows.
    QSignalSpy stocks(w, &SectorBrowserWindow::stocks_ended);
    const QStringList first_codes = holdtest::column(w->table, 0);
    w->sector_combo->setCurrentIndex(1);
    QCOMPARE(w->status_label->text(), QStringLiteral("종목 불러오는 중..."));
    QCOMPARE(w->table->topLevelItemCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(stocks.count(), 1, 20000);
    QVERIFY(holdtest::column(w->table, 0) != first_codes);
  }

  void onlyTheLatestChoiceIsShown() {
    holdtest::Env env;
    auto* w = new SectorBrowserWindow(nullptr);
    QScopedPointer<SectorBrowserWindow> own(w);
    QVERIFY(open_loaded(w));
    QSignalSpy stocks(w, &SectorBrowserWindow::stocks_ended);
    // The delay keeps the load for index 1 unfinished while index 2 is chosen, so the two loads
    // overlap.
    holdtest::market().knobs().set_latency(std::chrono::milliseconds(150));
    w->sector_combo->setCurrentIndex(1);
    w->sector_combo->setCurrentIndex(2);
    // A replaced load still emits stocks_ended, with false as its argument, so two signals are
    // expected and just one of them carries true.
    QTRY_COMPARE_WITH_TIMEOUT(stocks.count(), 2, 20000);
    holdtest::market().knobs().set_latency(std::chrono::milliseconds(0));
    // Whichever answer came first, the replaced load is dropped and the latest one shown.
    QCOMPARE(stocks.at(0).at(0).toBool() + stocks.at(1).at(0).toBool(), 1);
    // Asked directly from the data layer once the delay is off. The codes are compared in order,
    // so the table must keep the order of the service.
    const auto expected = sector_data::get_sector_stocks(w->sectors[2].first);
    QStringList codes;
    for (const auto& m : expected) codes << QString::fromStdString(m.code);
    QCOMPARE(holdtest::column(w->table, 0), codes);
  }

  // 4 selected, 1 of them already on the watchlist.
  void addingFourOfWhichOneIsListed() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    // The window holds a pointer to this panel, so the panel is declared first and outlives it.
    app::StockListPanel panel(nullptr, QStringLiteral("관심종목"), storage::watchlist_path());
    auto* w = new SectorBrowserWindow(nullptr, &panel);
    QScopedPointer<SectorBrowserWindow> own(w);
    QVERIFY(open_loaded(w));
    QVERIFY(show_industry(w, SEMIS));
    // Rows 0 to 3 are added together and row 4 is kept for the last step, so five are needed.
    QVERIFY(w->table->topLevelItemCount() >= 5);

    // Nothing is selected yet: the button answers with a notice and adds nothing.
    QTest::mouseClick(w->add_button, Qt::LeftButton);
    QCOMPARE(answers.seen.size(), size_t(1));
    QCOMPARE(answers.seen[0].title, QStringLiteral("선택 필요"));
    QCOMPARE(answers.seen[0].text, QStringLiteral("추가할 종목을 선택해주세요."));

    // The third row goes straight into the file, past the panel, so the one skipped stock has to
    // be found from the file's contents.
    const QStringList third = holdtest::row_texts(w->table, 2);
    holdings::_append_stock_csv(storage::watchlist_path(), third[0].toStdString(), third[1].toStdString());
    for (int r : {0, 1, 2, 3}) w->table->topLevelItem(r)->setSelected(true);
    QTest::mouseClick(w->add_button, Qt::LeftButton);
    QCOMPARE(answers.seen.size(), size_t(2));
    QCOMPARE(answers.seen[1].title, QStringLiteral("추가 완료"));
    QCOMPARE(answers.seen[1].text,
             QStringLiteral("3개 종목을 관심종목에 추가했습니다.\n(1개는 이미 있어 건너뛰었습니다)"));

    // The file: the one already there, then the three in table order; the panel reloaded.
    QStringList expected{third[0]};
    // Row 2 was in the file already, so the expected order of rows is 2, 0, 1, 3.
    for (int r : {0, 1, 3}) expected << holdtest::row_texts(w->table, r)[0];
    QCOMPARE(holdtest::column(panel.table, 0), expected);

    // The same four again: all skipped. One new one: no skipped note.
    QTest::mouseClick(w->add_button, Qt::LeftButton);
    // The selection survives adding, so a second click sends the same four codes and each is now a
    // duplicate.
    QCOMPARE(answers.seen.back().text,
             QStringLiteral("0개 종목을 관심종목에 추가했습니다.\n(4개는 이미 있어 건너뛰었습니다)"));
    w->table->clearSelection();
    w->table->topLevelItem(4)->setSelected(true);
    QTest::mouseClick(w->add_button, Qt::LeftButton);
    QCOMPARE(answers.seen.back().text, QStringLiteral("1개 종목을 관심종목에 추가했습니다."));
    // One row written by hand, three from the first adding and one from the last make five; the
    // repeated click added none.
    QCOMPARE(panel.table->topLevelItemCount(), 5);
  }

  void doubleClickOpensTheStockWindow() {
    holdtest::Env env;
    auto* w = new SectorBrowserWindow(nullptr);
    QScopedPointer<SectorBrowserWindow> own(w);
    QVERIFY(open_loaded(w));
    // Items have real positions only once the window is on screen, and the clicks below are aimed
    // at them.
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTreeWidgetItem* item = w->table->topLevelItem(0);
    QVERIFY(item);
    const QRect rect = w->table->visualItemRect(item);
    // The clicks go to the viewport because a tree receives mouse input there, and visualItemRect
    // gives its coordinates.
    QTest::mouseClick(w->table->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(w->table->viewport(), Qt::LeftButton, {}, rect.center());
    // findChild searches descendants only, so this also requires the stock window to be owned by
    // the browser window.
    QTRY_VERIFY(w->findChild<app::StockPopupWindow*>());
    auto* popup = w->findChild<app::StockPopupWindow*>();
    QCOMPARE(popup->windowTitle(), QStringLiteral("%1(%2) 분석").arg(item->text(1), item->text(0)));
    popup->close();
  }

  // Rises red, falls blue, no change in the default colour, in every row of several industries.
  void changesAreColouredByDirection() {
    holdtest::Env env;
    auto* w = new SectorBrowserWindow(nullptr);
    QScopedPointer<SectorBrowserWindow> own(w);
    QVERIFY(open_loaded(w));
    const QColor up = ui::qcolor(ui::PRICE_UP_COLOR), down = ui::qcolor(ui::PRICE_DOWN_COLOR);
    int ups = 0, downs = 0;
    for (int i = 0; i < w->sector_combo->count() && (ups == 0 || downs == 0 || i < 3); ++i) {
      QVERIFY(show_industry(w, w->sector_combo->itemText(i)));
      for (int r = 0; r < w->table->topLevelItemCount(); ++r) {
        QTreeWidgetItem* row = w->table->topLevelItem(r);
        const QString change = row->text(3);
        const double value = change.chopped(1).toDouble();
        if (change == QStringLiteral("-") || value == 0) {
          QCOMPARE(row->foreground(3), QBrush());
        } else {
          QCOMPARE(row->foreground(3).color(), value > 0 ? up : down);
          ++(value > 0 ? ups : downs);
        }
        QCOMPARE(row->foreground(2), QBrush());  // the price itself is no change
        QCOMPARE(row->textAlignment(2) & Qt::AlignHorizontal_Mask, int(Qt::AlignRight));
        QCOMPARE(row->textAlignment(3) & Qt::AlignHorizontal_Mask, int(Qt::AlignRight));
        QCOMPARE(row->toolTip(1), row->text(1));
      }
    }
    QVERIFY(ups > 0 && downs > 0);
  }

  // The columns fill the table at its default size and at a wider one, and no number is cut.
  void theColumnsFillTheTable() {
    holdtest::Env env;
    auto* w = new SectorBrowserWindow(nullptr);
    QScopedPointer<SectorBrowserWindow> own(w);
    QVERIFY(open_loaded(w));
    QVERIFY(QTest::qWaitForWindowExposed(w));
    for (const QSize size : {QSize(560, 560), QSize(900, 600)}) {
      w->resize(size);
      QTRY_COMPARE(w->table->header()->length(), w->table->viewport()->width());
      QVERIFY(w->table->columnWidth(1) >= 170);
    }
    // No number column narrower than its widest text or heading.
    for (int c : {0, 2, 3}) {
      const int shown = w->table->columnWidth(c);
      w->table->resizeColumnToContents(c);
      QVERIFY2(w->table->columnWidth(c) <= shown, qPrintable(w->table->headerItem()->text(c)));
    }
  }

  // Opened over the window it came from, not in a corner of the screen.
  void opensCentredOverItsParent() {
    holdtest::Env env;
    QWidget parent;
    parent.setGeometry(200, 150, 1000, 800);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    auto* w = new SectorBrowserWindow(&parent);
    QVERIFY(open_loaded(w));
    QVERIFY2((w->geometry().center() - parent.geometry().center()).manhattanLength() <= 4,
             qPrintable(QStringLiteral("%1,%2").arg(w->geometry().center().x()).arg(w->geometry().center().y())));
    w->close();
  }

  // A failed industry list: the message says what failed and what to do; address and status
  // only in the details.
  void aFailedListIsToldInKorean() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    holdtest::market().knobs().add_fault(sample_market::parse_fault("/naver_mobile/api/stocks/industry=5xx:1"));
    auto* w = new SectorBrowserWindow(nullptr);
    QScopedPointer<SectorBrowserWindow> own(w);
    QSignalSpy sectors(w, &SectorBrowserWindow::sectors_ended);
    QTRY_COMPARE_WITH_TIMEOUT(sectors.count(), 1, 20000);
    QCOMPARE(answers.seen.size(), size_t(1));
    const auto& box = answers.seen[0];
    QCOMPARE(box.title, QStringLiteral("업종 목록 조회 실패"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.startsWith(QStringLiteral("업종 정보를 가져오지 못했습니다.")), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("다시 눌러 주세요")), qPrintable(box.text));
    for (const char* technical : {"http", "127.0.0.1", "503", "HTTP"})
      QVERIFY2(!box.text.contains(QLatin1String(technical)), qPrintable(box.text));
    QVERIFY2(box.detail.contains(QStringLiteral("/api/stocks/industry")) && box.detail.contains(QStringLiteral("503")),
             qPrintable(box.detail));
    QCOMPARE(w->status_label->text(), QString());
    QCOMPARE(w->sector_combo->count(), 0);
  }

  // A failed industry: told the same way; choosing it again loads it, another one works too.
  void aFailedIndustryIsToldAndCanBeChosenAgain() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    auto* w = new SectorBrowserWindow(nullptr);
    QScopedPointer<SectorBrowserWindow> own(w);
    QVERIFY(open_loaded(w));
    QVERIFY(answers.seen.empty());
    const int i = w->sector_combo->findText(SEMIS);
    QVERIFY(i > 0);
    const QString route = QStringLiteral("/naver_mobile/api/stocks/industry/") +
                          QString::fromStdString(w->sectors[static_cast<size_t>(i)].first) + QStringLiteral("=5xx:1");
    holdtest::market().knobs().add_fault(sample_market::parse_fault(route.toStdString()));
    QSignalSpy stocks(w, &SectorBrowserWindow::stocks_ended);
    w->sector_combo->setCurrentIndex(i);
    QTRY_COMPARE_WITH_TIMEOUT(stocks.count(), 1, 20000);
    QCOMPARE(answers.seen.size(), size_t(1));
    const auto& box = answers.seen[0];
    QCOMPARE(box.title, QStringLiteral("종목 조회 실패"));
    QVERIFY2(box.text.startsWith(QStringLiteral("'%1' 업종의 종목을 가져오지 못했습니다.").arg(SEMIS)),
             qPrintable(box.text));
    for (const char* technical : {"http", "127.0.0.1", "503"})
      QVERIFY2(!box.text.contains(QLatin1String(technical)), qPrintable(box.text));
    QVERIFY(box.detail.contains(QStringLiteral("503")));
    QCOMPARE(w->table->topLevelItemCount(), 0);

    // The user picks the same industry in the list again: it loads now.
    Q_EMIT w->sector_combo->activated(i);
    QTRY_COMPARE_WITH_TIMEOUT(stocks.count(), 2, 20000);
    QVERIFY(w->table->topLevelItemCount() > 0);
    QCOMPARE(w->status_label->text(), QStringLiteral("%1개 종목").arg(w->table->topLevelItemCount()));
    // Picking a shown industry again does not reload it.
    Q_EMIT w->sector_combo->activated(i);
    QCOMPARE(w->status_label->text(), QStringLiteral("%1개 종목").arg(w->table->topLevelItemCount()));
    QCOMPARE(answers.seen.size(), size_t(1));
  }
};

RAON_UI_TEST(SectorBrowserTest);
#include "sector_browser_test.moc"
