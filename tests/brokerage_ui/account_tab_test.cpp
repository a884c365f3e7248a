// The account tab and the key dialog: the prompt on first showing, the dialog's checks and its
// hand-back to the tab, and the totals and rows of a read, on the sample brokerage and on a
// scripted one (loopback).
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QtTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "brokerage/toss_api.h"
#include "brokerage_screen/toss_account_tab.h"
#include "brokerage_screen/toss_setup_dialog.h"
#include "platform/sources.h"
#include "sample_market/server.h"
#include "sample_market/svc_toss.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/brokerage/toss_fixture.h"
#include "tests/support/test_support.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"

using app::TossAccountTab;
using app::TossSetupDialog;
using Json = nlohmann::ordered_json;

namespace {

const QString INVITE = QStringLiteral(
    "토스증권 API 키를 설정하면 보유종목·잔고를 바로 확인할 수 있습니다. 위의 [API 키 설정] 버튼을 눌러주세요.");

// A missing row gives an empty list instead of a null access, so a comparison with the expected
// cells fails with a message and the test does not crash.
QStringList row_texts(QTreeWidget* t, int row) {
  QStringList out;
  QTreeWidgetItem* it = t->topLevelItem(row);
  for (int c = 0; it && c < t->columnCount(); ++c) out << it->text(c);
  return out;
}

// A scripted brokerage that knows the keys "id"/"secret" and one brokerage account.
void script_login(tosstest::FakeToss& fake) {
  // FakeToss answers 404 to any route that has no handler, so both replies here must be scripted
  // before a test expects a read to get through.
  fake.json("POST /oauth2/token", 200, R"({"access_token":"tok","expires_in":3600})");
  fake.json("GET /api/v1/accounts", 200, R"({"result":[{"accountType":"BROKERAGE","accountSeq":7,"accountNo":"1"}]})");
}

// Handlers are kept by route, so calling this again between two refreshes replaces the earlier
// answers. The bodies are turned to text here, and later changes to the Json arguments have no
// effect.
void script_reads(tosstest::FakeToss& fake, const Json& holdings_result, const Json& buying_power_result) {
  // The inner braces hold a string and a value, which nlohmann reads as one member, so the body is
  // {"result": ...} and not an array.
  fake.json("GET /api/v1/holdings", 200, Json{{"result", holdings_result}}.dump());
  fake.json("GET /api/v1/buying-power", 200, Json{{"result", buying_power_result}}.dump());
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Tests that store keys or read an account create an Env first, so it is destroyed last,
// after the fake server and the tab that depend on its folders and clock. The sample market is the
// one object shared between tests; the scripted servers belong to a single test.
class AccountTabTest : public QObject {
  Q_OBJECT

  sample_market::SampleMarket* market_ = nullptr;

  // Call it after Env is built. Faults are cleared here as well as in the test that adds one,
  // because a failing QCOMPARE returns at once and would leave its fault on the shared market for
  // the next test.
  void use_sample_brokerage() {
    sources::set("toss", market_->url("toss"));
    market_->knobs().clear_faults();
  }
  // Stores the keys without going through the dialog. An Env must be alive, since the keys are
  // written to the per-user folders that it redirects to a temporary directory.
  static void store_demo_keys() {
    const auto keys = sample_market::toss_demo_keys();
    toss::setup_credentials(keys.client_id, keys.client_secret);
  }

 private Q_SLOTS:
  // Qt Test calls this once before the first test and cleanupTestCase once after the last, so the
  // sample server is started a single time for the whole class.
  void initTestCase() {
    market_ = new sample_market::SampleMarket();
    market_->start();
  }
  void cleanupTestCase() { delete market_; }

  // Covers the one-time prompt without keys. The prompt is called directly, so the test does not
  // depend on when a shown tab would run it by itself.
  void firstShowingWithoutKeysOnlyInvitesAndAsksNothing() {
    tosstest::Env env;
    tosstest::FakeToss fake;
    TossAccountTab tab;
    tab.show();
    QCOMPARE(tab.status_label->text(), QString());
    QCOMPARE(tab.summary_label->text(), QStringLiteral("아직 조회하지 않았습니다."));

    tab._maybe_prompt_setup();
    QCOMPARE(tab.status_label->text(), INVITE);
    // This flag is what makes the prompt a one-time matter: once it is set, the second call below
    // returns without reading, although keys exist by then.
    QVERIFY(tab._checked_setup);
    QVERIFY(tab.refresh_button->isEnabled());  // no read started
    QVERIFY(!tab.setup_dialog);                // no dialog opens by itself
    QCOMPARE(tab.table->topLevelItemCount(), 0);

    // Later showings do nothing, even once keys exist.
    script_login(fake);
    // With the login scripted and keys stored, a read could now really start, so the unchanged
    // invitation below shows that the prompt was skipped and not that it had nothing to work with.
    toss::setup_credentials("id", "secret");
    tab._maybe_prompt_setup();
    QCOMPARE(tab.status_label->text(), INVITE);
    QVERIFY(tab.refresh_button->isEnabled());
    // FakeToss records a request before it looks for a handler, so even a call to an unscripted
    // route would appear here. The enabled button above covers a read that has started but not yet
    // reached the server.
    QVERIFY(fake.seen().empty());
  }

  // Keys restored from another PC: the tab says they cannot be read here instead of looking
  // as if none were ever set, on the first showing and when refresh opens the dialog.
  void keysOfAnotherPcAreNamedAsSuch() {
    tosstest::Env env;
    tosstest::FakeToss fake;
    // The order matters: the keys are stored while XDG_CONFIG_HOME still names Env's folder, and
    // only then is it pointed at an empty one. The saved keys are still found but can no longer be
    // read. Moving the variable first would make them ordinary readable keys.
    toss::setup_credentials("id", "secret");
    testsupport::TempDir other;
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", (other / "config").string());
    const QString unreadable =
        QStringLiteral("이 PC에서는 저장된 키를 읽을 수 없습니다. [API 키 설정]에서 키를 다시 입력해 주세요.");
    TossAccountTab tab;
    tab.show();
    tab._maybe_prompt_setup();
    QCOMPARE(tab.status_label->text(), unreadable);
    // Without clearing the label, the text left by the prompt would satisfy the next check even if
    // the click wrote nothing.
    tab.status_label->clear();
    QTest::mouseClick(tab.refresh_button, Qt::LeftButton);
    QVERIFY(tab.setup_dialog);
    QCOMPARE(tab.status_label->text(), unreadable);
    QVERIFY(fake.seen().empty());
    tab.setup_dialog->close();
    // The guarded pointer turns null only when the dialog is destroyed, not when it is closed, so
    // the test has to let the event loop run until then.
    QTRY_VERIFY(!tab.setup_dialog);
  }

  void firstShowingWithKeysReadsTheAccount() {
    tosstest::Env env;
    use_sample_brokerage();
    store_demo_keys();
    TossAccountTab tab;
    // The spy must exist before the read starts, as it counts only the signals sent after its
    // creation.
    QSignalSpy ended(&tab, &TossAccountTab::refresh_ended);
    tab._maybe_prompt_setup();
    // No event loop has run since the call, so the busy text and the disabled button must be set
    // by the call itself and not by a later event.
    QCOMPARE(tab.status_label->text(), QStringLiteral("조회 중..."));
    QVERIFY(!tab.refresh_button->isEnabled());
    // The wait ends as soon as the signal arrives; the 15 seconds replace Qt's default of 5 and
    // matter only when a read is slow or never ends.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 15000);
    QCOMPARE(tab.status_label->text(), QStringLiteral("조회 완료 (보유 12종목)"));
    QVERIFY(tab.refresh_button->isEnabled());
  }

  void refreshWithoutKeysOpensOneDialogWithEmptyEntries() {
    tosstest::Env env;
    tosstest::FakeToss fake;
    TossAccountTab tab;
    tab.show();
    QTest::mouseClick(tab.refresh_button, Qt::LeftButton);
    QVERIFY(tab.setup_dialog);
    // The plain pointer is kept to compare with after the second click: the tab must still hold
    // this same dialog, not a new one in its place.
    TossSetupDialog* dlg = tab.setup_dialog;
    QVERIFY(dlg->isVisible());
    QVERIFY(!dlg->isModal());
    QCOMPARE(dlg->windowTitle(), QStringLiteral("토스증권 계좌 연동"));
    QCOMPARE(dlg->size(), QSize(560, 560));
    QCOMPARE(dlg->minimumSize(), QSize(500, 420));
    QCOMPARE(dlg->client_id_entry->text(), QString());
    QCOMPARE(dlg->client_secret_entry->text(), QString());
    QCOMPARE(dlg->client_secret_entry->echoMode(), QLineEdit::Password);
    // displayText() is what the entry paints, while text() would still return the typed letters.
    // The entry is emptied again afterwards.
    QTest::keyClicks(dlg->client_secret_entry, "abc");
    QCOMPARE(dlg->client_secret_entry->displayText(), QStringLiteral("***"));
    dlg->client_secret_entry->clear();
    QVERIFY(!dlg->existing_note);  // no keys yet
    QVERIFY(tab.refresh_button->isEnabled());
    // With no keys at all the dialog opens without a message. Keys that exist but cannot be read
    // are the case that gets one, as keysOfAnotherPcAreNamedAsSuch checks.
    QCOMPARE(tab.status_label->text(), QString());

    QTest::mouseClick(tab.refresh_button, Qt::LeftButton);
    QCOMPARE(tab.setup_dialog.data(), dlg);
    int dialogs = 0;
    // The tab's own pointer would not reveal a second dialog it had lost track of, so all
    // top-level windows are searched for visible ones.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TossSetupDialog*>(w) && w->isVisible()) ++dialogs;
    QCOMPARE(dialogs, 1);
    QVERIFY(fake.seen().empty());
    dlg->close();
    QTRY_VERIFY(!tab.setup_dialog);
  }

  void savingNeedsBothKeys_data() {
    QTest::addColumn<QString>("client_id");
    QTest::addColumn<QString>("client_secret");
    QTest::newRow("only a client id") << "tsck_abc"
                                      << "";
    QTest::newRow("only a secret") << ""
                                   << "tssk_abc";
    // Three spaces are not an empty string, so this row passes only if the check looks at the
    // trimmed text.
    QTest::newRow("blanks for the secret") << "tsck_abc"
                                           << "   ";
  }
  void savingNeedsBothKeys() {
    QFETCH(QString, client_id);
    QFETCH(QString, client_secret);
    tosstest::Env env;
    int done = 0;
    // The callback stands in for the tab and must not run when saving is refused. The dialog has
    // no parent here, so the test deletes it itself at the end.
    auto* dlg = new TossSetupDialog(nullptr, [&] { ++done; });
    // Tells whether the dialog was destroyed during the click. It is tested before dlg is used
    // below, so a dialog that wrongly closed and deleted itself gives a failed check and not an
    // access to freed memory.
    QPointer<TossSetupDialog> alive(dlg);
    QTest::keyClicks(dlg->client_id_entry, client_id);
    QTest::keyClicks(dlg->client_secret_entry, client_secret);
    // It must exist before the click: the message box is answered while mouseClick is still
    // running, and its title, text and icon are kept in seen for the checks that follow.
    uitest::DialogAnswerer answerer;
    QTest::mouseClick(dlg->save_button, Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), size_t(1));
    QCOMPARE(answerer.seen[0].title, QStringLiteral("입력 필요"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("client_id와 client_secret을 모두 입력해주세요."));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
    QVERIFY(alive && dlg->isVisible());
    QCOMPARE(done, 0);
    // A refused save must leave nothing behind, not even a file with one of the two keys. Env
    // starts from an empty folder, so any file here would come from this click.
    QVERIFY(!std::filesystem::exists(toss::SHARED_CONFIG_PATH()));
    QVERIFY(!toss::is_configured());
    delete dlg;
  }

  void savingFromTheTabStoresTheKeysAndRefreshes() {
    tosstest::Env env;
    use_sample_brokerage();
    TossAccountTab tab;
    tab.show();
    QSignalSpy ended(&tab, &TossAccountTab::refresh_ended);
    QTest::mouseClick(tab.setup_button, Qt::LeftButton);
    QVERIFY(tab.setup_dialog);
    const auto keys = sample_market::toss_demo_keys();
    // Blanks are typed around the id on purpose. The stored id is compared with the bare one
    // further down, so the dialog has to trim what was pasted.
    QTest::keyClicks(tab.setup_dialog->client_id_entry, QString::fromStdString("  " + keys.client_id + " "));
    QTest::keyClicks(tab.setup_dialog->client_secret_entry, QString::fromStdString(keys.client_secret + "\t"));
    {
      // The block ends the answerer's life right after the one message box it is meant for.
      uitest::DialogAnswerer answerer;
      QTest::mouseClick(tab.setup_dialog->save_button, Qt::LeftButton);
      QCOMPARE(answerer.seen.size(), size_t(1));
      QCOMPARE(answerer.seen[0].title, QStringLiteral("저장 완료"));
      QCOMPARE(answerer.seen[0].text, QStringLiteral("토스증권 API 키가 저장되었습니다."));
    }
    QTRY_VERIFY(!tab.setup_dialog);  // closed and gone
    QVERIFY(toss::is_configured());
    const Json stored = toss::_load_config();
    QCOMPARE(QString::fromStdString(stored["client_id"].get<std::string>()), QString::fromStdString(keys.client_id));
    // The raw text of the file is searched, not the parsed settings, so the secret written out
    // under any member name would be found. The client id, in contrast, is compared as stored.
    QVERIFY(testsupport::read_file(toss::SHARED_CONFIG_PATH()).find(keys.client_secret) == std::string::npos);

    // Nobody pressed refresh in this test: the single read counted here was started by the dialog
    // handing back to the tab after saving.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 15000);
    QCOMPARE(tab.status_label->text(), QStringLiteral("조회 완료 (보유 12종목)"));
    QCOMPARE(tab.table->topLevelItemCount(), 12);
    const QStringList lines = tab.summary_label->text().split('\n');
    // Also guards the indexes below, since both lines are taken by position.
    QCOMPARE(lines.size(), 2);
    // The demo account holds Korean and US shares: both parts of each total.
    QVERIFY2(QRegularExpression(QStringLiteral("^총평가금액\\(원화·달러 따로\\) [\\d,]+원 · \\$[\\d,]+\\.\\d\\d   "
                                               "총매입금액 [\\d,]+원 · \\$[\\d,]+\\.\\d\\d$"))
                 .match(lines[0])
                 .hasMatch(),
             qPrintable(lines[0]));
    // The minus sign of a dollar amount stands before the mark, as in -$153.25, and the rate
    // carries a sign even for a gain, as in +5.00%.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^평가손익 -?[\\d,]+원 · -?\\$[\\d,]+\\.\\d\\d \\([+-]\\d+\\.\\d\\d%\\)   "
                                          "매수가능금액\\(KRW\\) [\\d,]+원$"))
            .match(lines[1])
            .hasMatch(),
        qPrintable(lines[1]));

    // The rows follow the account's order and format every number.
    const Json h = toss::fetch_holdings();
    // The holdings were fetched a second time straight from the API, so row r can be set against
    // item r. Columns 0 to 2 are compared exactly; quantity (3), last price (5) and rate (8) only
    // by their format, so the sample's figures may change.
    for (int r = 0; r < 12; ++r) {
      const Json& it = h["items"][static_cast<size_t>(r)];
      const QStringList cells = row_texts(tab.table, r);
      QCOMPARE(cells[0], QString::fromStdString(it["name"].get<std::string>()));
      QCOMPARE(cells[1], QString::fromStdString(it["symbol"].get<std::string>()));
      QCOMPARE(cells[2], QString::fromStdString(it["marketCountry"].get<std::string>()));
      QVERIFY2(QRegularExpression(QStringLiteral("^[\\d,]+$")).match(cells[3]).hasMatch(), qPrintable(cells[3]));
      // The item's currency picks the format: whole won as in 73,500원, or dollars with two
      // decimals as in $190.10.
      const QString price = it["currency"] == "KRW" ? QStringLiteral("^[\\d,]+원$") : QStringLiteral("^\\$[\\d,]+\\.\\d\\d$");
      QVERIFY2(QRegularExpression(price).match(cells[5]).hasMatch(), qPrintable(cells[5]));
      QVERIFY2(QRegularExpression(QStringLiteral("^[+-]\\d+\\.\\d\\d%$")).match(cells[8]).hasMatch(),
               qPrintable(cells[8]));
    }

    // The dialog opened again shows that keys exist, never the keys themselves.
    QTest::mouseClick(tab.setup_button, Qt::LeftButton);
    QVERIFY(tab.setup_dialog);
    QVERIFY(tab.setup_dialog->existing_note);
    QCOMPARE(tab.setup_dialog->existing_note->text(),
             QStringLiteral("(이미 키가 설정되어 있습니다 — 새로 붙여넣으면 교체됩니다)"));
    QCOMPARE(tab.setup_dialog->client_id_entry->text(), QString());
    QCOMPARE(tab.setup_dialog->client_secret_entry->text(), QString());
    tab.setup_dialog->close();
    QTRY_VERIFY(!tab.setup_dialog);
  }

  void buyingPowerFailingShowsADashOnly() {
    tosstest::Env env;
    use_sample_brokerage();
    store_demo_keys();
    // Add the fault after use_sample_brokerage, which clears them all. It names the buying power
    // path alone, so the holdings still arrive and the read as a whole counts as completed.
    market_->knobs().add_fault({"/toss/api/v1/buying-power", sample_market::FaultKind::Http5xx, -1});
    TossAccountTab tab;
    QSignalSpy ended(&tab, &TossAccountTab::refresh_ended);
    tab.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 15000);
    market_->knobs().clear_faults();
    QCOMPARE(tab.status_label->text(), QStringLiteral("조회 완료 (보유 12종목)"));
    QCOMPARE(tab.table->topLevelItemCount(), 12);
    const QString summary = tab.summary_label->text();
    // The closing bracket belongs to the rate, so this also shows that the totals before it were
    // written. The dash stands alone, without the won unit, which the next check confirms.
    QVERIFY2(summary.endsWith(QStringLiteral(")   매수가능금액(KRW) -")), qPrintable(summary));
    QVERIFY2(!summary.contains(QStringLiteral("-원")), qPrintable(summary));
  }

  void rowsAndTotalsOfAScriptedAccount() {
    tosstest::Env env;
    tosstest::FakeToss fake;
    script_login(fake);
    // The amounts come both as text and as JSON numbers, and both must work. Text that is no
    // number, such as "10주" or "십퍼센트", turns all figures of its row to zero and the rate to a
    // dash, but the row and its name stay. Empty or null counts as a plain zero: the last item
    // still shows its price of 5.00, without a currency mark because it names no country.
    script_reads(fake, Json::parse(R"({
      "totalPurchaseAmount": {"krw": "2000000", "usd": null},
      "marketValue": {"amount": {"krw": 2100000.4}},
      "profitLoss": {"amount": {"krw": "100000.4"}, "rate": "0.05"},
      "items": [
        {"name": "삼성전자", "symbol": "005930", "marketCountry": "KR", "quantity": "10",
         "averagePurchasePrice": "70000", "lastPrice": "73500", "marketValue": {"amount": "735000"},
         "profitLoss": {"amount": "35000", "rate": "0.05"}},
        {"name": "Apple", "symbol": "AAPL", "marketCountry": "US", "quantity": 1234.4,
         "averagePurchasePrice": 200.125, "lastPrice": 190.1, "marketValue": {"amount": 234660.44},
         "profitLoss": {"amount": -12350.5, "rate": -0.05}},
        {"name": "망가진", "symbol": "000001", "marketCountry": "KR", "quantity": "10주",
         "averagePurchasePrice": "1000", "lastPrice": "1100", "marketValue": {"amount": "11000"},
         "profitLoss": {"amount": "1000", "rate": "0.1"}},
        {"name": "망가진 비율", "symbol": "000002", "marketCountry": "KR", "quantity": "3",
         "averagePurchasePrice": "1000", "lastPrice": "1100", "marketValue": {"amount": "3300"},
         "profitLoss": {"amount": "300", "rate": "십퍼센트"}},
        {"quantity": "", "averagePurchasePrice": null, "lastPrice": "5", "marketValue": null,
         "profitLoss": {"amount": ""}}
      ]})"),
                 Json{{"currency", "KRW"}, {"cashBuyingPower", "1234567.5"}});
    toss::setup_credentials("id", "secret");
    TossAccountTab tab;
    QSignalSpy ended(&tab, &TossAccountTab::refresh_ended);
    tab.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 15000);

    // Damaged items are counted too: five items were sent and five are reported.
    QCOMPARE(tab.status_label->text(), QStringLiteral("조회 완료 (보유 5종목)"));
    // 2100000.4 becomes 2,100,000 and 1234567.5 becomes 1,234,568, because a tie goes to the even
    // neighbour. The null dollar total leaves the summary in won only.
    QCOMPARE(tab.summary_label->text(), QStringLiteral("총평가금액(원화 기준) 2,100,000원   총매입금액 2,000,000원\n"
                                                       "평가손익 100,000원 (+5.00%)   매수가능금액(KRW) 1,234,568원"));
    // Won and dollars meet in one table: each amount carries its mark, won in whole won.
    const std::vector<QStringList> expected = {
        {"삼성전자", "005930", "KR", "10", "70,000원", "73,500원", "735,000원", "35,000원", "+5.00%"},
        {"Apple", "AAPL", "US", "1,234", "$200.12", "$190.10", "$234,660.44", "-$12,350.50", "-5.00%"},
        {"망가진", "000001", "KR", "0", "0원", "0원", "0원", "0원", "-"},
        {"망가진 비율", "000002", "KR", "0", "0원", "0원", "0원", "0원", "-"},
        {"-", "-", "-", "0", "0.00", "5.00", "0", "0", "-"},
    };
    // Checked before the cells so that a missing row is reported as a wrong count. In the Apple
    // row 200.125 is an exact tie and goes to the even $200.12, and the quantity 1234.4 is shown
    // as 1,234.
    QCOMPARE(tab.table->topLevelItemCount(), int(expected.size()));
    for (int r = 0; r < int(expected.size()); ++r) QCOMPARE(row_texts(tab.table, r), expected[size_t(r)]);
    // A gain in red, a loss in blue, in the amount and the rate; a row of zeros stays plain.
    const QColor up = ui::qcolor(ui::PRICE_UP_COLOR), down = ui::qcolor(ui::PRICE_DOWN_COLOR);
    for (int c : {7, 8}) {
      QCOMPARE(tab.table->topLevelItem(0)->foreground(c).color(), up);
      QCOMPARE(tab.table->topLevelItem(1)->foreground(c).color(), down);
      // A default brush means that the cell was given no colour of its own.
      QCOMPARE(tab.table->topLevelItem(2)->foreground(c), QBrush());
    }
    QCOMPARE(tab.table->topLevelItem(0)->foreground(6), QBrush());  // a value is no change
    // The alignment is a set of flags that may include a vertical part, so only the horizontal
    // flag is tested.
    QVERIFY(tab.table->topLevelItem(0)->textAlignment(3) & Qt::AlignRight);
    QVERIFY(tab.table->topLevelItem(0)->textAlignment(0) & Qt::AlignLeft);
  }

  // The brokerage's parts by currency hold only the items traded in that currency: a won total
  // is never shown as the whole value of an account with US shares.
  void totalsOfEachCurrencyApart() {
    tosstest::Env env;
    tosstest::FakeToss fake;
    script_login(fake);
    toss::setup_credentials("id", "secret");
    TossAccountTab tab;
    QSignalSpy ended(&tab, &TossAccountTab::refresh_ended);
    const struct {
      const char* totals;
      const char* summary;
    } cases[] = {
        {R"("totalPurchaseAmount": {"krw": "6500000", "usd": "1553"},
            "marketValue": {"amount": {"krw": "7200000", "usd": "1785"}},
            "profitLoss": {"amount": {"krw": "700000", "usd": "232"}, "rate": "0.1179"})",
         "총평가금액(원화·달러 따로) 7,200,000원 · $1,785.00   총매입금액 6,500,000원 · $1,553.00\n"
         "평가손익 700,000원 · $232.00 (+11.79%)   매수가능금액(KRW) 5,000,000원"},
        {R"("totalPurchaseAmount": {"krw": "6500000", "usd": "1553.5"},
            "marketValue": {"amount": {"krw": "6000000", "usd": "1400.25"}},
            "profitLoss": {"amount": {"krw": "-500000", "usd": "-153.25"}, "rate": "-0.0812"})",
         "총평가금액(원화·달러 따로) 6,000,000원 · $1,400.25   총매입금액 6,500,000원 · $1,553.50\n"
         "평가손익 -500,000원 · -$153.25 (-8.12%)   매수가능금액(KRW) 5,000,000원"},
        // Only US shares: dollars alone.
        {R"("totalPurchaseAmount": {"krw": "0", "usd": "1553"},
            "marketValue": {"amount": {"krw": "0", "usd": "1785"}},
            "profitLoss": {"amount": {"krw": "0", "usd": "232"}, "rate": "0.1494"})",
         "총평가금액(달러 기준) $1,785.00   총매입금액 $1,553.00\n"
         "평가손익 $232.00 (+14.94%)   매수가능금액(KRW) 5,000,000원"},
        // Only Korean shares, with a zero or null dollar part: the line as it always was.
        {R"("totalPurchaseAmount": {"krw": "6500000", "usd": "0"},
            "marketValue": {"amount": {"krw": "7200000", "usd": null}},
            "profitLoss": {"amount": {"krw": "700000", "usd": "0"}, "rate": "0.1077"})",
         "총평가금액(원화 기준) 7,200,000원   총매입금액 6,500,000원\n"
         "평가손익 700,000원 (+10.77%)   매수가능금액(KRW) 5,000,000원"},
        // A dollar part that is not a number is shown, as a dash.
        {R"("totalPurchaseAmount": {"krw": "6500000", "usd": "많음"},
            "marketValue": {"amount": {"krw": "7200000", "usd": "1785"}},
            "profitLoss": {"amount": {"krw": "700000", "usd": "232"}, "rate": "0.1179"})",
         "총평가금액(원화·달러 따로) 7,200,000원 · $1,785.00   총매입금액 6,500,000원 · -\n"
         "평가손익 700,000원 · $232.00 (+11.79%)   매수가능금액(KRW) 5,000,000원"},
    };
    // The spy is never reset while one tab runs through all cases, so the expected number of
    // signals grows by one with each case.
    int refreshes = 0;
    for (const auto& c : cases) {
      // A case holds only the totals; the braces and an empty item list are added here. With no
      // items to look at, the choice between won, dollars and both can rest only on the totals: a
      // zero won part beside $1,785 gives dollars alone, a zero or null dollar part gives won
      // alone, and "많음" keeps both parts with a dash for the dollars.
      script_reads(fake, Json::parse(std::string("{") + c.totals + R"(, "items": []})"),
                   Json{{"currency", "KRW"}, {"cashBuyingPower", "5000000"}});
      tab.refresh();
      ++refreshes;
      QTRY_COMPARE_WITH_TIMEOUT(ended.count(), refreshes, 15000);
      QCOMPARE(tab.summary_label->text(), QString::fromUtf8(c.summary));
    }
  }

  void anEmptyAccountAndAFailedRead() {
    tosstest::Env env;
    tosstest::FakeToss fake;
    script_login(fake);
    // No dollar parts at all, and a buying power of "", which is shown as 0원. The second read
    // below sends "많음" instead, which is no number and becomes a dash.
    script_reads(fake, Json::parse(R"({"totalPurchaseAmount": {"krw": "0"}, "marketValue": {"amount": {"krw": "0"}},
                                 "profitLoss": {"amount": {"krw": "0"}, "rate": "0"}, "items": []})"),
                 Json{{"cashBuyingPower", ""}});
    toss::setup_credentials("id", "secret");
    TossAccountTab tab;
    QSignalSpy ended(&tab, &TossAccountTab::refresh_ended);
    tab.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 15000);
    QCOMPARE(tab.status_label->text(), QStringLiteral("조회 완료 (보유 0종목)"));
    QCOMPARE(tab.summary_label->text(), QStringLiteral("총평가금액(원화 기준) 0원   총매입금액 0원\n"
                                                       "평가손익 0원 (+0.00%)   매수가능금액(KRW) 0원"));
    QCOMPARE(tab.table->topLevelItemCount(), 0);

    // Totals missing altogether: dashes, not zeros.
    script_reads(fake, Json::parse(R"({"items": [{"name": "하나", "symbol": "000100"}]})"),
                 Json{{"cashBuyingPower", "많음"}});
    // The same tab reads again, so the zeros of the first summary must be replaced by dashes and
    // not left standing.
    tab.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 15000);
    QCOMPARE(tab.summary_label->text(), QStringLiteral("총평가금액(원화 기준) -원   총매입금액 -원\n"
                                                       "평가손익 -원 (-)   매수가능금액(KRW) -"));
    QCOMPARE(tab.table->topLevelItemCount(), 1);

    // A failed read empties the table and the summary; the button comes back.
    toss::setup_credentials("id", "wrong");  // forgets the token
    // This answer is reached only because storing new keys dropped the token. With a token still
    // held, the read would go straight to the holdings, which are still scripted to succeed.
    fake.json("POST /oauth2/token", 401, R"({"error":"invalid_client","error_description":"잘못된 키"})");
    tab.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 3, 15000);
    QCOMPARE(tab.status_label->text(),
             QStringLiteral("조회 실패: 토스증권 인증 실패: 잘못된 키 — 잠시 후 [새로고침]을 눌러 주세요."));
    QCOMPARE(tab.summary_label->text(), QStringLiteral("-"));
    // The read before this one left one row, so an empty table shows that the failure cleared it.
    QCOMPARE(tab.table->topLevelItemCount(), 0);
    QVERIFY(tab.refresh_button->isEnabled());

    // A server out of reach: the line names no address; the tooltip keeps it.
    toss::setup_credentials("id", "secret");
    // The scripted server does not listen on this port, so the connection itself fails and there
    // is no answer whose error text could be shown.
    sources::set("toss", "http://127.0.0.1:9");
    tab.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 4, 15000);
    // Put back before the checks, since a failing check leaves the test at once.
    sources::set("toss", fake.base());
    const QString line = tab.status_label->text();
    QVERIFY2(line.startsWith(QStringLiteral("조회 실패: ")) && !line.contains(QStringLiteral("127.0.0.1")), qPrintable(line));
    QVERIFY2(tab.status_label->toolTip().contains(QStringLiteral("127.0.0.1:9")), qPrintable(tab.status_label->toolTip()));
  }

  void moneyOfAnAmountsRecord_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("number") << R"({"krw": 1234567.49})"
                            << "krw"
                            << "1,234,567";
    // Halfway values go to the even neighbour: 2.5 gives 2, and -98765.5 in the next row gives
    // -98,766.
    QTest::newRow("text, tie to even") << R"({"krw": "2.5"})"
                                       << "krw"
                                       << "2";
    QTest::newRow("negative text") << R"({"krw": "-98765.5"})"
                                   << "krw"
                                   << "-98,766";
    // The key selects the member but not the format: 12.34 under "usd" still comes out as the
    // whole number 12, without a currency mark.
    QTest::newRow("other key") << R"({"krw": 1, "usd": "12.34"})"
                               << "usd"
                               << "12";
    QTest::newRow("missing member") << R"({"usd": 5})"
                                    << "krw"
                                    << "-";
    QTest::newRow("null member") << R"({"krw": null})"
                                 << "krw"
                                 << "-";
    // Text with a thousands comma is not taken as a number, so it gives a dash and not 1 or 1,000.
    QTest::newRow("not a number") << R"({"krw": "1,000"})"
                                  << "krw"
                                  << "-";
    QTest::newRow("null record") << "null"
                                 << "krw"
                                 << "-";
    // The record here is itself a JSON string. Looking up a member in it must end in a dash and
    // not in an exception.
    QTest::newRow("not a record") << R"("5")"
                                  << "krw"
                                  << "-";
  }
  void moneyOfAnAmountsRecord() {
    QFETCH(QString, record);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // _money is static and needs neither a tab nor stored keys, so this test works without an Env.
    QCOMPARE(QString::fromStdString(TossAccountTab::_money(Json::parse(record.toStdString()), key.toStdString())),
             expected);
  }

  void theExplanationScrollsOneLinePerWheelStep() {
    tosstest::Env env;
    auto dlg = std::make_unique<TossSetupDialog>(nullptr);
    dlg->resize(500, 420);
    // The scroll range is known only once the window has been laid out, so the test waits for it
    // to appear before reading the bar.
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QScrollBar* bar = dlg->explanation->verticalScrollBar();
    // The test scrolls down by three steps in all. With a shorter range the bar would stop at its
    // end and the step counts below would mean nothing.
    QTRY_VERIFY(bar->maximum() >= 3 * bar->singleStep());
    QVERIFY(bar->singleStep() > 1);
    // The event goes to a text inside the area, as it would under a real mouse pointer, so it has
    // to find its way up to the scroll area.
    QWidget* over = dlg->explanation->widget()->childAt(40, 60);  // a text inside the area
    QVERIFY(over);
    // Sends a wheel event with an angle only and no pixel distance. Qt reports 120 for one notch
    // of a common wheel; a negative value scrolls down and raises the bar's value.
    auto wheel = [&](int dy) {
      const QPointF pos(10, 10);
      QWheelEvent ev(pos, over->mapToGlobal(pos), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
      QApplication::sendEvent(over, &ev);
    };
    QCOMPARE(bar->value(), 0);
    wheel(-120);  // down one step
    QCOMPARE(bar->value(), bar->singleStep());
    wheel(-240);
    QCOMPARE(bar->value(), 3 * bar->singleStep());
    wheel(-60);  // half a step waits for the other half
    QCOMPARE(bar->value(), 3 * bar->singleStep());
    // Half a step back after half a step down adds up to no movement, so the bar stays at three
    // steps.
    wheel(60);
    QCOMPARE(bar->value(), 3 * bar->singleStep());
    wheel(120);  // up
    QCOMPARE(bar->value(), 2 * bar->singleStep());
    // Neither half moves a full step alone; together they make 120 and take the bar from two steps
    // to one.
    wheel(60);
    wheel(60);
    QCOMPARE(bar->value(), bar->singleStep());
  }
};

RAON_UI_TEST(AccountTabTest);

#include "account_tab_test.moc"
