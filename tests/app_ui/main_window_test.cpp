// The main window around the login: its two sizes, the menu, the banner and the offer window,
// the notebook's tab-change handling, and the password-change frame in the notebook's place.
#include "app/main_window.h"

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>
#include <fstream>
#include <memory>

#include "app/auth.h"
#include "app/login_screen.h"
#include "app/service_ad_popup.h"
#include "app/window_place.h"
#include "market_data/csv_source.h"
#include "market_data/live_source.h"
#include "market_data/stored_reader.h"
#include "platform/sources.h"
#include "tests/app_ui/ui_test_support.h"
#include "ui_common/app_config.h"

using app::App;

namespace {

// Opens the window on a saved password and logs in through the login frame.
std::unique_ptr<App> logged_in_window(uitest::Scratch& s) {
  // Saved before the window is built, so that the frame comes up asking for this password and not
  // for a new one.
  app::_save_password("start-pw", s.auth_path());
  auto w = std::make_unique<App>(s.options());
  w->show();
  if (!QTest::qWaitForWindowExposed(w.get())) return nullptr;
  QTest::keyClicks(w->login_frame->first_entry, "start-pw");
  QTest::keyClick(w->login_frame->first_entry, Qt::Key_Return);
  // The notebook must exist as soon as the Return key has been handled; its becoming visible may
  // take a few turns of the event loop and is waited for. Null tells the caller that the login
  // failed.
  if (!w->notebook || !QTest::qWaitFor([&] { return w->notebook->isVisible(); })) return nullptr;
  return w;
}

// Finds a menu entry by its exact text, going through the menus under the menu bar, and gives the
// first match or null. The tests trigger the result directly, so a text changed in the program has
// to be changed here too.
QAction* menu_action(App& w, const QString& text) {
  for (QMenu* m : w.menuBar()->findChildren<QMenu*>())
    for (QAction* a : m->actions())
      if (a->text() == text) return a;
  return nullptr;
}

// Records the addresses the program hands to the desktop's browser.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  // QDesktopServices calls this by its name, "open", with the address as argument, so it has to
  // stay an invokable slot with this signature.
  void open(const QUrl& url) { opened << url; }
};

}  // namespace

// The tests drive a real App, mostly after a login through logged_in_window(). What the window
// would do outside itself, such as starting background work or ending the program, is counted in
// the Scratch and checked there.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void start_up_window() {
    uitest::Scratch s;
    App w(s.options());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("라온 주식프로그램"));
    QCOMPARE(w.size(), QSize(440, 360));
    QCOMPARE(w.centralWidget(), static_cast<QWidget*>(w.login_frame.data()));
    // menuBar() creates an empty bar when there is none, so the search for an existing bar comes
    // first; calling menuBar() alone would add the very thing being checked.
    QVERIFY(!w.findChild<QMenuBar*>() || w.menuBar()->actions().isEmpty());
    QVERIFY(!w.notebook);
    QCOMPARE(w.palette().color(QPalette::Window), QColor(QString::fromLatin1(ui::BG)));
  }

  // Checks the placing rule on plain rectangles, without a window or a real screen. The right-hand
  // screen starts at x = 1920, directly beside the wide one.
  void main_window_place_on_the_screens() {
    const QRect wide(0, 0, 1920, 1040), small(0, 0, 1366, 728), right(1920, 0, 1600, 860);
    using app::WindowPlace;
    struct Case {
      const char* what;
      std::optional<WindowPlace> saved;
      QList<QRect> screens;
      QRect expected;
    };
    // The expected places leave 8 pixels at the left, right and bottom and 32 at the top. On the
    // wide screen 1040 - 40 = 1000 is usable in height, so 960 is centred at 32 + 20 = 52, and x
    // is (1920 - 1280) / 2 = 320. On the small one 728 - 40 = 688 is the largest height and 1366 -
    // 16 = 1350 the largest width.
    const Case cases[] = {
        {"centred", std::nullopt, {wide}, QRect(320, 52, 1280, 960)},
        {"fits a 1366x768 screen", std::nullopt, {small}, QRect(43, 32, 1280, 688)},
        {"saved place", WindowPlace{QRect(100, 80, 1400, 900), false}, {wide}, QRect(100, 80, 1400, 900)},
        {"saved on the second screen",
         WindowPlace{QRect(2000, 100, 1200, 700), false},
         {wide, right},
         QRect(2000, 100, 1200, 700)},
        {"saved too large: shrunk into its screen",
         WindowPlace{QRect(50, 40, 1900, 1200), false},
         {small},
         QRect(8, 32, 1350, 688)},
        {"saved off every screen: centred",
         WindowPlace{QRect(5000, 3000, 1280, 960), false},
         {wide, right},
         QRect(320, 52, 1280, 960)},
        {"title bar above the screen: centred",
         WindowPlace{QRect(300, -400, 1280, 960), false},
         {wide},
         QRect(320, 52, 1280, 960)},
    };
    for (const Case& c : cases)
      QVERIFY2(app::main_window_place(c.saved, QSize(1280, 960), c.screens) == c.expected, c.what);
  }

  void window_place_is_kept_and_restored() {
    uitest::Scratch s;
    const auto file = s.dir.path() / "창위치.json";
    // Builds fresh options for each round with the same place file, so that the file is what links
    // the two windows.
    auto options = [&] {
      auto o = s.options();
      o.window_place = file;
      return o;
    };
    app::_save_password("start-pw", s.auth_path());
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    // Half the screen's size, set in from its corner by 20 and 40, fits well inside, so the place
    // is restored unchanged and not shrunk. On an 800 x 800 screen at the origin this is (20, 40)
    // with 400 x 400.
    const QRect moved(free.left() + 20, free.top() + 40, free.width() / 2, free.height() / 2);
    // The first round moves the window and closes it; the second builds a new window, which must
    // come up at the moved place after the login.
    for (int round = 0; round < 2; ++round) {
      App w(options());
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      QTest::keyClicks(w.login_frame->first_entry, "start-pw");
      QTest::keyClick(w.login_frame->first_entry, Qt::Key_Return);
      QTRY_VERIFY(w.notebook && w.notebook->isVisible());
      if (round == 0) {
        w.setGeometry(moved);
        // A window system may carry out a move a little later, so the geometry is awaited before
        // the window is closed and its place kept.
        QTRY_COMPARE(w.geometry(), moved);
      } else {
        QCOMPARE(w.geometry(), moved);  // reopened where and as large as it was
      }
      w.close();
    }
    const auto place = app::read_window_place(file);
    QVERIFY(place);
    QCOMPARE(place->geometry, moved);
    // A file that is not a place counts as none.
    for (const char* bad : {"", "[]", "{\"x\": 1}", "{\"x\":0,\"y\":0,\"width\":5,\"height\":5}"}) {
      // The stream is a temporary that is closed at the end of this statement, so the text is on
      // file before the next line reads it.
      std::ofstream(file, std::ios::trunc) << bad;
      QVERIFY2(!app::read_window_place(file), bad);
    }
  }

  void main_screen_menu_banner_and_tabs() {
    uitest::Scratch s;
    s.tabs = [](App&, QWidget* parent) {
      // A tab is its title, its page and a hook to run when it is selected; the empty braces mean
      // no hook.
      return std::vector<App::Tab>{{"첫째", new QWidget(parent), {}}, {"둘째", new QWidget(parent), {}}};
    };
    auto w = logged_in_window(s);
    QVERIFY(w);
    // 1280 x 960 centred on the screen, or less on a smaller screen (this one is 800 high).
    const QRect free = w->screen()->availableGeometry();
    QVERIFY(free.contains(w->geometry()));
    QVERIFY(w->width() <= 1280 && w->height() <= 960);
    if (free.height() < 960) QVERIFY(w->height() < free.height());
    // The centres need not agree exactly, since more room is kept above the window for its title
    // bar than below it. With 32 above and 8 below, a window that fills the height sits 12 pixels
    // lower than the screen's centre.
    QVERIFY((w->geometry().center() - free.center()).manhattanLength() <= 30);
    QCOMPARE(s.background_starts, 1);

    const QList<QAction*> top = w->menuBar()->actions();
    QCOMPARE(top.size(), 1);
    QCOMPARE(top[0]->text(), QStringLiteral("설정"));
    QMenu* settings = top[0]->menu();
    QVERIFY(settings);
    QVERIFY(!settings->isTearOffEnabled());
    const QList<QAction*> entries = settings->actions();
    // Four commands and two separators; separators are actions too and take up an index.
    QCOMPARE(entries.size(), 6);
    QCOMPARE(entries[0]->text(), QStringLiteral("비밀번호 변경"));
    QVERIFY(entries[1]->isSeparator());
    QCOMPARE(entries[2]->text(), QStringLiteral("설정 백업(내보내기)"));
    QCOMPARE(entries[3]->text(), QStringLiteral("설정 복원(가져오기)"));
    QVERIFY(entries[4]->isSeparator());
    QCOMPARE(entries[5]->text(), QStringLiteral("저장된 시세 지우기"));

    auto* offer = w->findChild<QPushButton*>("service_offer_button");
    QVERIFY(offer);
    QCOMPARE(offer->text(), QStringLiteral("🛠️ 제작 대행 문의"));
    QVERIFY(offer->styleSheet().contains("#FEE500") && offer->styleSheet().contains("#181600") &&
            offer->styleSheet().contains("#FBD800"));
    QCOMPARE(offer->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(offer->font().bold());
    QCOMPARE(offer->font().pointSize(), 10);
    QVERIFY(w->banner->styleSheet().contains(QString::fromLatin1(ui::ACCENT)));
    // The banner spans the width at the top, the notebook fills the rest below it.
    QCOMPARE(w->banner->width(), w->centralWidget()->width());
    QCOMPARE(w->banner->y(), 0);
    // The notebook gets its place from the layout, which may run after the window is shown, so
    // this is awaited and not read once.
    QTRY_COMPARE(w->notebook->y(), w->banner->height());
    QCOMPARE(offer->y(), 6);
    // What is left under the button must equal the 6 pixels above it: a button 30 high needs a
    // banner of 42.
    QCOMPARE(w->banner->height() - offer->y() - offer->height(), 6);

    QCOMPARE(w->notebook->count(), 2);
    QCOMPARE(w->notebook->tabText(0), QStringLiteral("첫째"));
    QCOMPARE(w->notebook->tabText(1), QStringLiteral("둘째"));
    QCOMPARE(w->notebook->currentIndex(), 0);
  }

  void tab_change_runs_the_selected_tabs_hook_each_time() {
    uitest::Scratch s;
    // The hooks hold references to these counters, which are declared before the window and
    // therefore outlive it.
    int check_loads = 0, toss_prompts = 0;
    s.tabs = [&](App& a, QWidget* parent) {
      // The pages are also stored in the App's own members, so that the test can select them by
      // widget and does not depend on their index.
      a.chart_tab = new QWidget(parent);
      a.check_tab = new QWidget(parent);
      a.toss_tab = new QWidget(parent);
      return std::vector<App::Tab>{{"종목 분석", a.chart_tab, {}},
                                   {"종목점검", a.check_tab, [&] { ++check_loads; }},
                                   {"내 계좌(토스)", a.toss_tab, [&] { ++toss_prompts; }}};
    };
    auto w = logged_in_window(s);
    QVERIFY(w);
    // Neither counter can go below zero, so a sum of 0 means that neither hook ran while the
    // notebook was being filled.
    QCOMPARE(check_loads + toss_prompts, 0);  // the first tab is selected without a hook
    w->notebook->setCurrentWidget(w->check_tab);
    QCOMPARE(check_loads, 1);
    // This page has no hook: the change must pass without one and must not run the hook of the
    // page being left.
    w->notebook->setCurrentWidget(w->chart_tab);
    QCOMPARE(check_loads, 1);
    w->notebook->setCurrentWidget(w->check_tab);
    // The hook runs again on the second visit; it is not a set-up done once per tab.
    QCOMPARE(check_loads, 2);
    QCOMPARE(toss_prompts, 0);
    // A click on the third tab itself, so that the way a user takes is covered as well as
    // setCurrentWidget().
    QTest::mouseClick(w->notebook->tabBar(), Qt::LeftButton, {}, w->notebook->tabBar()->tabRect(2).center());
    QCOMPARE(w->notebook->currentWidget(), w->toss_tab.data());
    QCOMPARE(toss_prompts, 1);
  }

  void offer_window_and_its_kakao_button() {
    uitest::Scratch s;
    auto w = logged_in_window(s);
    QVERIFY(w);
    // Moves the window off the screen's corner, so that the offer window's place depends on where
    // its parent is and a place worked out from the size alone would show.
    w->move(100, 50);
    auto* offer = w->findChild<QPushButton*>("service_offer_button");
    QTest::mouseClick(offer, Qt::LeftButton);
    // A guarded pointer, because the offer window deletes itself when it closes; its turning null
    // is how the closing is observed below.
    QPointer<app::ServiceAdPopup> popup = w->findChild<app::ServiceAdPopup*>();
    QVERIFY(popup);
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->windowTitle(), QStringLiteral("제작 대행 문의"));
    // Equal smallest and largest sizes mean that the user cannot resize the window.
    QCOMPARE(popup->minimumSize(), QSize(460, 320));
    QCOMPARE(popup->maximumSize(), QSize(460, 320));
    QStringList texts;
    for (QLabel* l : popup->findChildren<QLabel*>()) texts << l->text();
    QVERIFY(texts.contains(QStringLiteral("🛠️ 제작 대행")));
    QVERIFY(texts.contains(QStringLiteral("홈페이지 제작 · 나만의 프로그램 제작도\n대행해드립니다")));
    QVERIFY(
        texts.contains(QStringLiteral("이 프로그램과 홈페이지도 전부 AI를 활용해\n직접 기획·개발한 것입니다.\n\n"
                                      "비슷한 방식으로 맞춤 홈페이지나 원하시는\n업무용 프로그램 제작을 "
                                      "도와드릴 수 있습니다.")));
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    // Centred over the inside of the main window, without its frame: for a parent 1000 wide the
    // offset is (1000 - 460) / 2 = 270 from its left edge.
    QCOMPARE(popup->pos(), QPoint(origin.x() + (w->width() - 460) / 2, origin.y() + (w->height() - 320) / 2));

    UrlRecorder recorder;
    // The address comes from the same table of sources the program uses, so a changed channel
    // needs no change here.
    const QUrl channel(QString::fromStdString(sources::base("kakao_channel")));
    // While this handler is set, addresses of this scheme go to the recorder and no browser is
    // started by the click.
    QDesktopServices::setUrlHandler(channel.scheme(), &recorder, "open");
    QCOMPARE(popup->kakao_button->text(), QStringLiteral("카카오톡으로 문의하기"));
    QTest::mouseClick(popup->kakao_button, Qt::LeftButton);
    // The handler refers to a local object, so it has to be removed before the recorder goes out
    // of scope.
    QDesktopServices::unsetUrlHandler(channel.scheme());
    QCOMPARE(recorder.opened, QList<QUrl>{channel});
    QTRY_VERIFY(popup.isNull());

    QTest::mouseClick(offer, Qt::LeftButton);
    popup = w->findChild<app::ServiceAdPopup*>();
    QVERIFY(popup);
    QCOMPARE(popup->close_button->text(), QStringLiteral("닫기"));
    QTest::mouseClick(popup->close_button, Qt::LeftButton);
    QTRY_VERIFY(popup.isNull());
    QCOMPARE(recorder.opened.size(), 1);
  }

  // The owner is smaller than the offer window and sits in the corner: centring would give (200 -
  // 460) / 2 = -130 and (100 - 320) / 2 = -110, which must be raised to 0 so that the title and
  // the buttons stay within reach.
  void offer_window_is_clamped_at_the_screen_origin() {
    auto* owner = new QWidget;
    owner->resize(200, 100);
    owner->move(0, 0);
    owner->show();
    auto* popup = new app::ServiceAdPopup(owner);
    popup->show();
    popup->place_over_parent();
    QVERIFY(popup->x() >= 0 && popup->y() >= 0);
    // The offer window is a child of the owner and is deleted along with it.
    delete owner;
  }

  void change_frame_keeps_the_notebooks_state() {
    uitest::Scratch s;
    QLineEdit* page_text = nullptr;
    s.tabs = [&](App&, QWidget* parent) {
      page_text = new QLineEdit(parent);
      return std::vector<App::Tab>{{"첫째", new QWidget(parent), {}}, {"둘째", page_text, {}}};
    };
    auto w = logged_in_window(s);
    QVERIFY(w);
    w->notebook->setCurrentIndex(1);
    QTest::keyClicks(page_text, "005930 analysis on screen");
    // Kept to compare the pointer afterwards: a notebook that was rebuilt with equal tabs would
    // lose what its pages held, and the test has to tell the two apart.
    QTabWidget* notebook = w->notebook;

    menu_action(*w, QStringLiteral("비밀번호 변경"))->trigger();
    QPointer<app::ChangePasswordScreen> frame = w->change_frame;
    QVERIFY(frame);
    QTRY_VERIFY(frame->isVisible());
    QVERIFY(!notebook->isVisible());
    QVERIFY(w->banner->isVisible());
    QCOMPARE(frame->y(), w->banner->height());
    QCOMPARE(frame->title->text(), QStringLiteral("비밀번호 변경"));
    QCOMPARE(frame->change_button->text(), QStringLiteral("변경"));
    QCOMPARE(frame->cancel_button->text(), QStringLiteral("취소"));

    // Each row breaks one rule while keeping the others: a wrong current password, a new one of
    // three characters, and two long enough ones that differ.
    struct Try {
      const char *current, *fresh, *confirm, *error;
    } tries[] = {
        {"start-pX", "new-pw-1", "new-pw-1", "현재 비밀번호가 올바르지 않습니다."},
        {"start-pw", "new", "new", "새 비밀번호는 4자 이상으로 설정하세요."},
        {"start-pw", "new-pw-1", "new-pw-2", "새 비밀번호가 서로 일치하지 않습니다."},
    };
    uitest::DialogAnswerer dialogs;
    for (const Try& t : tries) {
      // A refused change leaves the entries filled, so they are emptied before the next row is
      // typed; otherwise the texts would run together.
      for (QLineEdit* e : {frame->current_entry, frame->new_entry, frame->confirm_entry}) e->clear();
      QTest::keyClicks(frame->current_entry, t.current);
      QTest::keyClicks(frame->new_entry, t.fresh);
      QTest::keyClicks(frame->confirm_entry, t.confirm);
      QTest::mouseClick(frame->change_button, Qt::LeftButton);
      QCOMPARE(frame->error_line->text(), QString::fromUtf8(t.error));
      QCOMPARE(frame->new_entry->text(), QString::fromUtf8(t.fresh));  // entries stay
      QVERIFY(frame->isVisible());
    }
    // After three refusals the old password must still be the valid one, and the errors must have
    // appeared in the frame, not in boxes.
    QVERIFY(app::_verify_password("start-pw", s.auth_path()));
    QVERIFY(dialogs.seen.empty());

    for (QLineEdit* e : {frame->current_entry, frame->new_entry, frame->confirm_entry}) e->clear();
    QTest::keyClicks(frame->current_entry, "start-pw");
    QTest::keyClicks(frame->new_entry, "new-pw-1");
    QTest::keyClicks(frame->confirm_entry, "new-pw-1");
    QTest::keyClick(frame->confirm_entry, Qt::Key_Return);
    QTRY_COMPARE(dialogs.seen.size(), size_t(1));
    QCOMPARE(dialogs.seen[0].title, QStringLiteral("완료"));
    QCOMPARE(dialogs.seen[0].text, QStringLiteral("비밀번호가 변경되었습니다."));
    QTRY_VERIFY(frame.isNull());
    QVERIFY(app::_verify_password("new-pw-1", s.auth_path()));
    // Both directions are checked: the new password is accepted, and the old one no longer is.
    QVERIFY(!app::_verify_password("start-pw", s.auth_path()));

    // The same notebook, the same selected tab, the same page content.
    QCOMPARE(w->notebook, notebook);
    QTRY_VERIFY(notebook->isVisible());
    QCOMPARE(notebook->currentIndex(), 1);
    QCOMPARE(page_text->text(), QStringLiteral("005930 analysis on screen"));
    QCOMPARE(notebook->y(), w->banner->height());
  }

  // Leaving the frame by its cancel button must bring the notebook back without a box and without
  // checking what was typed, even though the current password entered is wrong.
  void cancel_changes_nothing() {
    uitest::Scratch s;
    auto w = logged_in_window(s);
    QVERIFY(w);
    const std::string before = testsupport::read_file(s.auth_path());
    menu_action(*w, QStringLiteral("비밀번호 변경"))->trigger();
    QPointer<app::ChangePasswordScreen> frame = w->change_frame;
    QVERIFY(frame);
    QTRY_VERIFY(frame->isVisible());
    menu_action(*w, QStringLiteral("비밀번호 변경"))->trigger();  // a second request keeps the one frame
    QCOMPARE(w->change_frame, frame);
    QTest::keyClicks(frame->current_entry, "wrong");
    uitest::DialogAnswerer dialogs;
    QTest::mouseClick(frame->cancel_button, Qt::LeftButton);
    QTRY_VERIFY(frame.isNull());
    QVERIFY(dialogs.seen.empty());
    QTRY_VERIFY(w->notebook->isVisible());
    // Comparing the bytes is stricter than verifying the password: saving the same password again
    // would give a different content, so this shows that the file was not written at all.
    QCOMPARE(testsupport::read_file(s.auth_path()), before);
  }

  void clearing_the_stored_quotes_asks_first() {
    uitest::Scratch s;
    auto w = logged_in_window(s);
    QVERIFY(w);
    const QString title = QStringLiteral("저장된 시세 지우기");
    {
      // No store behind the reader: nothing to clear.
      market_data::set_reader(std::make_shared<market_data::CsvSource>(s.dir.path()));
      uitest::DialogAnswerer dialogs;
      menu_action(*w, title)->trigger();
      QCOMPARE(dialogs.seen.size(), 1u);
      QCOMPARE(dialogs.seen[0].text, QStringLiteral("저장된 시세가 없습니다."));
    }
    // Opened here and shared with the reader set below, so that the test can count what is left in
    // the very store the command clears.
    auto store = std::make_shared<market_data::Store>(s.dir / "store.sqlite3");
    market_data::StoredSeries one;
    one.bars.dates = {core::make_date(2026, 12, 30)};
    // One closing price for one date is enough: code_count() counts codes, and this makes it 1.
    one.bars.columns = {{"Close", {1}}};
    store->replace("005930", one);
    market_data::set_reader(
        std::make_shared<market_data::StoredReader>(std::make_shared<market_data::CsvSource>(s.dir.path()), store));
    // No comes first, because the stored code has to survive it to be there for Yes; the other
    // order would leave nothing to keep.
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
      uitest::DialogAnswerer dialogs;
      dialogs.answer = answer;
      menu_action(*w, title)->trigger();
      // After Yes a second box reports the result, and it may come some time after the first;
      // waiting for it makes sure the clearing is over before the codes are counted.
      if (answer == QMessageBox::Yes) QTRY_COMPARE(dialogs.seen.size(), 2u);
      QCOMPARE(dialogs.seen[0].text, QStringLiteral("이 컴퓨터에 저장해 둔 시세를 모두 지울까요?\n다음 분석과 스크리닝은 "
                                                   "시세를 처음부터 다시 받습니다."));
      QCOMPARE(store->code_count(), answer == QMessageBox::Yes ? 0u : 1u);
      if (answer == QMessageBox::Yes) QCOMPARE(dialogs.seen[1].text, QStringLiteral("저장된 시세를 지웠습니다."));
    }
    // The reader is shared by the whole process, so a live one is put back, and the tests that
    // follow do not read from this test's folder and store.
    market_data::set_reader(market_data::make_live_reader());
  }

  void closing_the_window_ends_the_program() {
    uitest::Scratch s;
    auto w = logged_in_window(s);
    QVERIFY(w);
    // Qt by itself ends a program when its last window is closed, so an open offer window could
    // hold that up. Closing the main window must end the program regardless, and exactly once.
    auto* other = new app::ServiceAdPopup(w.get());  // another open window does not keep it alive
    other->show();
    w->close();
    QCOMPARE(s.ended, 1);
  }
};

RAON_UI_TEST(MainWindowTest);

#include "main_window_test.moc"
