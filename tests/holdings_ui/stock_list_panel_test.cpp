// The stock list panel: search and add (one match, several, already listed), remove and save
// with the file following at once, and the import from the brokerage account (merge, replace,
// cancel, empty account, failure, keys set up first).
#include "holdings_screen/stock_list_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>
#include <nlohmann/json.hpp>

#include "brokerage_screen/toss_setup_dialog.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/brokerage/toss_fixture.h"
#include "tests/holdings_ui/fixtures.h"
#include "ui_common/stock_search_box.h"

using app::StockListPanel;
using holdtest::LIST_HEADER;
using Json = nlohmann::ordered_json;

namespace {

// A scripted brokerage account holding `items` (the keys "id"/"secret" are stored).
void script_account(tosstest::FakeToss& fake, const Json& items) {
  // Replies are keyed by method and path. Calling this twice on one fake, as the cancel test does,
  // relies on the later holdings reply taking over from the earlier one.
  fake.json("POST /oauth2/token", 200, R"({"access_token":"tok","expires_in":3600})");
  fake.json("GET /api/v1/accounts", 200, R"({"result":[{"accountType":"BROKERAGE","accountSeq":7,"accountNo":"1"}]})");
  fake.json("GET /api/v1/holdings", 200, Json{{"result", {{"items", items}}}}.dump());
}

// Five holdings in the brokerage's order, plus an entry without a symbol that is not a stock.
Json five_holdings() {
  // Six entries for a count of 5: the dialogs must report 5, which shows that the blank symbol is
  // dropped before counting. It sits in the middle, so 035420 and NVDA prove that the reading goes
  // on after it.
  return Json::array({
      {{"symbol", "000660"}, {"name", "SK하이닉스"}, {"quantity", "3"}},
      {{"symbol", "005930"}, {"name", "삼성전자"}, {"quantity", "10"}},
      {{"symbol", "AAPL"}, {"name", "애플"}, {"quantity", "2"}},
      {{"symbol", ""}, {"name", "예수금"}},
      {{"symbol", "035420"}, {"name", "NAVER"}, {"quantity", "1"}},
      {{"symbol", "NVDA"}, {"quantity", "4"}},  // no name: written empty
  });
}

std::filesystem::path holdings_file() {
  return storage::holdings_path();
}

}  // namespace

// Qt Test runs the private slots as tests. Each test builds its Env before the panel, since the
// panel reads its list file while it is constructed. Searches and imports end later, through the
// event loop, so the tests place a QSignalSpy on search_ended or import_ended before starting and
// wait up to 20 seconds for its count to grow. Dialog boxes are answered and recorded in order by
// a DialogAnswerer, whose `seen` list also grows over a whole test.
class StockListPanelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { holdtest::market(); }

  void layoutAndLoadOfAMissingFile() {
    holdtest::Env env;
    // The last two arguments are the visible row count and whether the account import is offered.
    // The watchlist panel leaves both out and so has 11 rows and no import button.
    StockListPanel holdings(nullptr, QStringLiteral("보유종목"), holdings_file(), 11, true);
    StockListPanel watch(nullptr, QStringLiteral("관심종목"), storage::watchlist_path());
    QCOMPARE(holdings.title_label->text(), QStringLiteral("보유종목"));
    QVERIFY(holdings.toss_button);
    QCOMPARE(holdings.toss_button->text(), QStringLiteral("토스 계좌에서 가져오기"));
    // The pointer is null rather than a hidden button, so code that uses toss_button has to check
    // it first.
    QVERIFY(!watch.toss_button);
    QCOMPARE(holdings.table->headerItem()->text(0), QStringLiteral("종목코드"));
    QCOMPARE(holdings.table->headerItem()->text(1), QStringLiteral("종목명"));
    QCOMPARE(holdings.search_button->text(), QStringLiteral("검색해서 추가"));
    QCOMPARE(holdings.remove_button->text(), QStringLiteral("선택 삭제"));
    QCOMPARE(holdings.save_button->text(), QStringLiteral("저장"));
    // isHidden() reads the widget's own flag and works although the panel has not been shown;
    // isVisible() would be false here for any child.
    QVERIFY(holdings.suggestions->isHidden());
    // Building the panel read the file, which creates it with the header alone.
    QCOMPARE(holdtest::file_text(holdings_file()), LIST_HEADER);
    QCOMPARE(holdtest::file_text(storage::watchlist_path()), LIST_HEADER);
    QCOMPARE(holdings.table->topLevelItemCount(), 0);

    // `height` rows visible: 11 by default, the given number otherwise.
    StockListPanel small(nullptr, QStringLiteral("작은 목록"), env.base() / "small.csv", 4);
    for (StockListPanel* p : {&watch, &small}) {
      p->add_stock("005930", "삼성전자");
      p->show();
      // Sizes are settled by the layout when the window is shown; measured earlier, the viewport
      // could still have a provisional height.
      QVERIFY(QTest::qWaitForWindowExposed(p));
      const int row = p->table->visualItemRect(p->table->topLevelItem(0)).height();
      QVERIFY(row > 0);
      // Integer division ignores a partly visible row: with rows of 20 pixels, a viewport of 220
      // to 239 gives 11, and 219 gives 10.
      QCOMPARE(p->table->viewport()->height() / row, p == &watch ? 11 : 4);
    }
  }

  void searchWithOneMatchAddsAtOnceAndTwiceSaysAlreadyListed() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    StockListPanel panel(nullptr, QStringLiteral("보유종목"), holdings_file(), 11, true);
    panel.show();
    QSignalSpy ended(&panel, &StockListPanel::search_ended);

    // The blanks around the code must be trimmed: the search still finds the one match, and the
    // stored code has none.
    QTest::keyClicks(panel.entry, QStringLiteral(" 005930 "));
    QTest::keyClick(panel.entry, Qt::Key_Return);
    // Read straight after the key press, without waiting, to catch the state between start and
    // answer. The button is locked for that time and released with the answer.
    QCOMPARE(panel.status_label->text(), QStringLiteral("검색 중..."));
    QVERIFY(!panel.search_button->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(panel.search_button->isEnabled());
    QVERIFY(panel.suggestions->isHidden());
    QCOMPARE(panel.entry->text(), QString());
    QCOMPARE(panel.status_label->text(), QString());
    QCOMPARE(holdtest::row_texts(panel.table, 0), (QStringList{"005930", "삼성전자"}));
    // No save was asked for: adding a stock writes the file itself, with CRLF line ends.
    QCOMPARE(holdtest::file_text(holdings_file()), LIST_HEADER + "005930,삼성전자\r\n");
    QVERIFY(answers.seen.empty());

    // The same code again: the notice, no second row, the file as it was.
    QTest::keyClicks(panel.entry, QStringLiteral("005930"));
    QTest::mouseClick(panel.search_button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 20000);
    QCOMPARE(answers.seen.size(), size_t(1));
    QCOMPARE(answers.seen[0].title, QStringLiteral("안내"));
    QCOMPARE(answers.seen[0].text, QStringLiteral("'삼성전자'(005930)은 이미 보유종목에 있습니다."));
    QCOMPARE(panel.table->topLevelItemCount(), 1);
    QCOMPARE(holdtest::file_text(holdings_file()), LIST_HEADER + "005930,삼성전자\r\n");

    // A code that differs only by a leading zero is another stock.
    panel.add_stock("5930", "오공구삼공");
    // Codes are compared as text. As numbers, 005930 and 5930 would be equal and this stock would
    // be refused with another notice.
    QCOMPARE(panel.table->topLevelItemCount(), 2);
    QCOMPARE(answers.seen.size(), size_t(1));
    QCOMPARE(holdtest::file_text(holdings_file()), LIST_HEADER + "005930,삼성전자\r\n5930,오공구삼공\r\n");
  }

  void severalMatchesWaitInTheSuggestionList() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    StockListPanel panel(nullptr, QStringLiteral("관심종목"), storage::watchlist_path());
    panel.show();
    QSignalSpy ended(&panel, &StockListPanel::search_ended);
    panel.entry->setText(QStringLiteral("삼성"));  // keyClicks types Latin-1 only
    QTest::mouseClick(panel.search_button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);

    // More than one match is a precondition for the rest, which picks the match at index 1. The
    // exact number is left to the market's data.
    QVERIFY(panel.search_box->matches().size() > 1);
    QVERIFY(panel.suggestions->isVisible());
    QCOMPARE(panel.status_label->text(),
             QStringLiteral("%1건 찾음 — 아래에서 선택하세요").arg(panel.search_box->matches().size()));
    QCOMPARE(panel.suggestions->count(), static_cast<int>(panel.search_box->matches().size()));
    for (int i = 0; i < panel.suggestions->count(); ++i) {
      const auto& [code, name] = panel.search_box->matches()[static_cast<size_t>(i)];
      QCOMPARE(panel.suggestions->item(i)->text(),
               QStringLiteral("%1  (%2)").arg(QString::fromStdString(name), QString::fromStdString(code)));
    }
    QCOMPARE(panel.table->topLevelItemCount(), 0);

    // Clicking the second line adds that match.
    const auto pick = panel.search_box->matches()[1];
    // The expected match was copied above, not referenced, so it stays valid if the click clears
    // the match list.
    QListWidgetItem* line = panel.suggestions->item(1);
    // Item views take mouse events on their viewport, and visualItemRect() is in viewport
    // coordinates.
    QTest::mouseClick(panel.suggestions->viewport(), Qt::LeftButton, {},
                      panel.suggestions->visualItemRect(line).center());
    QVERIFY(panel.suggestions->isHidden());
    QCOMPARE(holdtest::row_texts(panel.table, 0),
             (QStringList{QString::fromStdString(pick.first), QString::fromStdString(pick.second)}));
    // This expectation adds no quotes, so it holds for a name without a comma or quote character.
    QCOMPARE(holdtest::file_text(storage::watchlist_path()),
             LIST_HEADER + QByteArray::fromStdString(pick.first + "," + pick.second + "\r\n"));
    QVERIFY(answers.seen.empty());
  }

  void emptyQueryAndNoMatch() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    StockListPanel panel(nullptr, QStringLiteral("관심종목"), storage::watchlist_path());
    QSignalSpy ended(&panel, &StockListPanel::search_ended);
    QTest::keyClicks(panel.entry, QStringLiteral("   "));
    panel.search_stock();
    QCOMPARE(answers.seen.size(), size_t(1));
    QCOMPARE(answers.seen[0].title, QStringLiteral("입력 필요"));
    QCOMPARE(answers.seen[0].text, QStringLiteral("종목명이나 코드를 입력해주세요."));
    // An empty query is refused before a search begins, so search_ended stays silent; code waiting
    // for it here would wait in vain.
    QCOMPARE(ended.count(), 0);

    panel.entry->setText(QStringLiteral("없는종목이름xyz"));
    panel.search_stock();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QCOMPARE(answers.seen.size(), size_t(2));
    QCOMPARE(answers.seen[1].title, QStringLiteral("검색 결과 없음"));
    QCOMPARE(answers.seen[1].text, QStringLiteral("일치하는 종목을 찾지 못했습니다. 다른 이름으로 검색해보세요."));
    QCOMPARE(panel.table->topLevelItemCount(), 0);
  }

  void removeRewritesTheFileAtOnceDownToTheHeader() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    // Written before the panel exists, as the panel loads the file in its constructor. The second
    // name contains a comma and has to survive the round trip through CSV as one field.
    holdings::_write_stock_csv(holdings_file(), {{"005930", "삼성전자"}, {"035720", "카카오, 주"}, {"AAPL", "애플"}});
    StockListPanel panel(nullptr, QStringLiteral("보유종목"), holdings_file(), 11, true);
    QCOMPARE(holdtest::column(panel.table, 1), (QStringList{"삼성전자", "카카오, 주", "애플"}));

    panel.table->topLevelItem(1)->setSelected(true);
    QTest::mouseClick(panel.remove_button, Qt::LeftButton);
    QCOMPARE(holdtest::column(panel.table, 0), (QStringList{"005930", "AAPL"}));
    QCOMPARE(holdtest::file_text(holdings_file()), LIST_HEADER + "005930,삼성전자\r\nAAPL,애플\r\n");

    panel.table->selectAll();
    QTest::mouseClick(panel.remove_button, Qt::LeftButton);
    QCOMPARE(panel.table->topLevelItemCount(), 0);
    // An emptied list keeps its header, the same content a newly created file has, so it loads
    // again as an empty list.
    QCOMPARE(holdtest::file_text(holdings_file()), LIST_HEADER);
    QVERIFY(answers.seen.empty());  // removing asks nothing
  }

  void saveWritesTheTableAndNamesTheFile() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    StockListPanel panel(nullptr, QStringLiteral("관심종목"), storage::watchlist_path());
    panel.add_stock("035720", "카카오, 주");
    // Someone else changes the file behind the panel; 저장 puts the table back.
    holdings::_write_stock_csv(storage::watchlist_path(), {});
    QTest::mouseClick(panel.save_button, Qt::LeftButton);
    QCOMPARE(answers.seen.size(), size_t(1));
    QCOMPARE(answers.seen[0].title, QStringLiteral("저장 완료"));
    QCOMPARE(answers.seen[0].text, QStringLiteral("관심종목.csv에 저장되었습니다."));
    // The comma in the name forces quotes; without them the row would read back as three fields.
    QCOMPARE(holdtest::file_text(storage::watchlist_path()), LIST_HEADER + "035720,\"카카오, 주\"\r\n");
  }

  void aFileThatCannotBeReadIsNotOverwritten() {
    holdtest::Env env;
    uitest::DialogAnswerer answers;
    std::filesystem::create_directories(holdings_file().parent_path());
    const std::string foreign = "code,name\r\n005930,삼성전자\r\n";  // no 종목코드 column
    testsupport::write_file(holdings_file(), foreign);
    StockListPanel panel(nullptr, QStringLiteral("보유종목"), holdings_file(), 11, true);
    QCOMPARE(panel.table->topLevelItemCount(), 0);
    QVERIFY(panel.status_label->text().startsWith(QStringLiteral("목록 파일을 읽지 못했습니다: ")));
    // Both calls are refused with a box, even though nothing is selected for the removal. Writing
    // the empty table here would replace the user's rows with a bare header.
    panel.save();
    panel.remove_selected();
    QCOMPARE(answers.seen.size(), size_t(2));
    QCOMPARE(answers.seen[0].title, QStringLiteral("저장 실패"));
    QCOMPARE(holdtest::file_text(holdings_file()), QByteArray::fromStdString(foreign));
  }

  void mergeImportAddsOnlyTheMissingOnes() {
    holdtest::Env env;
    tosstest::FakeToss fake;
    script_account(fake, five_holdings());
    toss::setup_credentials("id", "secret");
    uitest::DialogAnswerer answers;
    // Set before the click, since the choice box opens while the test waits. No means merge.
    answers.answer = QMessageBox::No;
    // The table holds 2 of the 5, and one stock the account does not hold.
    holdings::_write_stock_csv(holdings_file(), {{"005930", "삼성전자"}, {"035720", "카카오"}, {"AAPL", "Apple"}});
    StockListPanel panel(nullptr, QStringLiteral("보유종목"), holdings_file(), 11, true);
    QSignalSpy ended(&panel, &StockListPanel::import_ended);

    QTest::mouseClick(panel.toss_button, Qt::LeftButton);
    QCOMPARE(panel.status_label->text(), QStringLiteral("토스 계좌에서 불러오는 중..."));
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QCOMPARE(answers.seen.size(), size_t(2));
    QCOMPARE(answers.seen[0].title, QStringLiteral("가져오기 방식"));
    QCOMPARE(answers.seen[0].text,
             QStringLiteral("토스 계좌에서 보유종목 5개를 찾았습니다.\n\n예 — 기존 목록을 전부 지우고 이걸로 교체\n"
                            "아니오 — 기존 목록은 남기고 없는 것만 추가\n취소 — 가져오기 취소"));
    QCOMPARE(answers.seen[1].title, QStringLiteral("완료"));
    // The account has 5 stocks, and 005930 and AAPL are already listed, so 5 - 2 = 3 are new.
    QCOMPARE(answers.seen[1].text, QStringLiteral("3개 종목을 새로 추가했습니다."));
    QCOMPARE(panel.status_label->text(), QString());
    // Listed rows keep their place and name, so AAPL stays Apple although the account calls it 애플.
    // New ones follow in the account's order, and NVDA without a name ends in a bare comma.
    QCOMPARE(holdtest::file_text(holdings_file()),
             LIST_HEADER +
                 "005930,삼성전자\r\n035720,카카오\r\nAAPL,Apple\r\n000660,SK하이닉스\r\n035420,NAVER\r\nNVDA,\r\n");
    QCOMPARE(holdtest::column(panel.table, 0), (QStringList{"005930", "035720", "AAPL", "000660", "035420", "NVDA"}));
  }

  void replaceImportLeavesExactlyTheAccountsHoldings() {
    holdtest::Env env;
    tosstest::FakeToss fake;
    script_account(fake, five_holdings());
    toss::setup_credentials("id", "secret");
    uitest::DialogAnswerer answers;
    answers.answer = QMessageBox::Yes;
    // One stock the account lacks, which must go, and one it holds under another name, which must
    // take the account's name.
    holdings::_write_stock_csv(holdings_file(), {{"035720", "카카오"}, {"005930", "옛 이름"}});
    StockListPanel panel(nullptr, QStringLiteral("보유종목"), holdings_file(), 11, true);
    QSignalSpy ended(&panel, &StockListPanel::import_ended);
    panel._import_from_toss();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QCOMPARE(answers.seen.size(), size_t(2));
    QCOMPARE(answers.seen[1].title, QStringLiteral("완료"));
    QCOMPARE(answers.seen[1].text, QStringLiteral("보유종목 목록을 토스 계좌 기준으로 교체했습니다 (5개)."));
    QCOMPARE(holdtest::file_text(holdings_file()),
             LIST_HEADER + "000660,SK하이닉스\r\n005930,삼성전자\r\nAAPL,애플\r\n035420,NAVER\r\nNVDA,\r\n");
    QCOMPARE(holdtest::column(panel.table, 1), (QStringList{"SK하이닉스", "삼성전자", "애플", "NAVER", ""}));
  }

  void cancelEmptyAccountAndFailureChangeNothing() {
    holdtest::Env env;
    tosstest::FakeToss fake;
    toss::setup_credentials("id", "secret");
    uitest::DialogAnswerer answers;
    holdings::_write_stock_csv(holdings_file(), {{"035720", "카카오"}});
    const QByteArray before = holdtest::file_text(holdings_file());
    StockListPanel panel(nullptr, QStringLiteral("보유종목"), holdings_file(), 11, true);
    QSignalSpy ended(&panel, &StockListPanel::import_ended);

    script_account(fake, five_holdings());
    answers.answer = QMessageBox::Cancel;
    panel._import_from_toss();
    // import_ended also follows a cancelled choice, so the test can wait for it in each of the
    // three outcomes.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QCOMPARE(answers.seen.size(), size_t(1));  // the choice only
    QCOMPARE(holdtest::file_text(holdings_file()), before);

    // An account with nothing but the blank symbol counts as empty. The choice is not asked, so
    // Cancel is still set but plays no part.
    script_account(fake, Json::array({{{"symbol", ""}, {"name", "예수금"}}}));
    panel._import_from_toss();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 20000);
    QCOMPARE(answers.seen.size(), size_t(2));
    QCOMPARE(answers.seen[1].title, QStringLiteral("안내"));
    QCOMPARE(answers.seen[1].text, QStringLiteral("토스 계좌에 보유 중인 종목이 없습니다."));

    // Replaces the holdings reply alone; the token and account replies stay good, so the failure
    // comes at the last request.
    fake.json("GET /api/v1/holdings", 500, R"({"error":"down"})");
    panel._import_from_toss();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 3, 20000);
    QCOMPARE(answers.seen.size(), size_t(3));
    QCOMPARE(answers.seen[2].title, QStringLiteral("가져오기 실패"));
    QVERIFY(!answers.seen[2].text.isEmpty());
    QCOMPARE(holdtest::file_text(holdings_file()), before);
    QCOMPARE(holdtest::column(panel.table, 0), (QStringList{"035720"}));
  }

  void withoutKeysTheImportStartsAgainOnceTheyAreSaved() {
    holdtest::Env env;
    holdtest::market();
    uitest::DialogAnswerer answers;
    StockListPanel panel(nullptr, QStringLiteral("보유종목"), holdings_file(), 11, true);
    QSignalSpy ended(&panel, &StockListPanel::import_ended);

    answers.answer = QMessageBox::No;
    panel._import_from_toss();
    // Checked without a wait: the question is asked inside the call itself.
    QCOMPARE(answers.seen.size(), size_t(1));
    QCOMPARE(answers.seen[0].title, QStringLiteral("설정 필요"));
    QCOMPARE(answers.seen[0].text, QStringLiteral("토스증권 API 키가 설정되지 않았습니다.\n지금 설정하시겠습니까?"));
    QVERIFY(!panel.findChild<app::TossSetupDialog*>());

    answers.answer = QMessageBox::Yes;
    panel._import_from_toss();
    // The call has returned while the dialog is open, so the fields can be filled in from here.
    auto* dialog = panel.findChild<app::TossSetupDialog*>();
    QVERIFY(dialog);
    QCOMPARE(ended.count(), 0);  // nothing fetched without keys

    // The sample brokerage's demo account: 12 holdings; "예" replaces the list with them.
    const auto keys = sample_market::toss_demo_keys();
    dialog->client_id_entry->setText(QString::fromStdString(keys.client_id));
    dialog->client_secret_entry->setText(QString::fromStdString(keys.client_secret));
    // Saving starts the import by itself; the test makes no further call. The answer is still Yes,
    // which the choice box takes as replace.
    QTest::mouseClick(dialog->save_button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QCOMPARE(answers.seen.back().title, QStringLiteral("완료"));
    QCOMPARE(answers.seen.back().text, QStringLiteral("보유종목 목록을 토스 계좌 기준으로 교체했습니다 (12개)."));
    QCOMPARE(panel.table->topLevelItemCount(), 12);
    QCOMPARE(panel.items().front(), (holdings::StockRow{"005930", "삼성전자"}));
  }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included after it;
// otherwise the meta-object would be undefined at link time.
RAON_UI_TEST(StockListPanelTest);
#include "stock_list_panel_test.moc"
