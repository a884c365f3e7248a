// The login frame: set-up, login attempts, the reset code, and the password file it reads.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QtTest>
#include <memory>

#include "app/app_settings.h"
#include "app/auth.h"
#include "app/login_screen.h"
#include "app/main_window.h"
#include "tests/app_ui/ui_test_support.h"

using app::App;
using app::LoginScreen;

namespace {

// Opens the window and waits until it is shown on the screen, since simulated clicks and keys need
// an exposed window. QVERIFY cannot be used in a function that returns a value, so a failure comes
// back as null and the caller checks it with QVERIFY(w). The callers declare the Scratch before
// the window, so the window is destroyed first.
std::unique_ptr<App> open_window(uitest::Scratch& s) {
  auto w = std::make_unique<App>(s.options());
  w->show();
  if (!QTest::qWaitForWindowExposed(w.get())) return nullptr;
  return w;
}

// Types into a real entry: key presses for ASCII text, an insertion for Hangul (QTest's key
// clicks carry Latin-1 only).
void type(QLineEdit* e, const QString& text) {
  // An empty text counts as ASCII too; keyClicks then sends nothing and the entry stays as it was.
  bool ascii = true;
  for (QChar c : text) ascii = ascii && c.unicode() < 128;
  if (ascii)
    QTest::keyClicks(e, text);
  else
    e->insert(text);
}

// Makes one login attempt. The entry is cleared first so that text left from before cannot join
// the new text; then the attempt goes out through Return or through the button, the two ways a
// user has.
void submit(LoginScreen* f, const QString& text, bool with_return = false) {
  f->first_entry->clear();
  type(f->first_entry, text);
  if (with_return)
    QTest::keyClick(f->first_entry, Qt::Key_Return);
  else
    QTest::mouseClick(f->button, Qt::LeftButton);
}

// Both halves matter: the notebook must exist and the login frame must be gone. The frame is held
// by a guarded pointer that turns null on deletion, which may need a turn of the event loop, so
// callers wait for a successful login with QTRY_VERIFY.
bool logged_in(App& w) {
  return w.notebook != nullptr && w.login_frame.isNull();
}

}  // namespace

// Qt Test runs the private slots as tests; a slot whose name ends in _data supplies the rows for
// the slot of the same name without that ending. The tests work on a real App and a password file
// of their own in a Scratch.
class LoginTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this after each test function and each data row, also after a failed one. The
  // reset code is global to the process, so a code set by one test would otherwise still be in
  // force in the next.
  void cleanup() { app::set_password_reset_code(""); }

  // With no password file in the fresh Scratch the frame comes up in set-up mode, which has a
  // second entry for the confirmation.
  void setup_mode_layout() {
    uitest::Scratch s;
    auto w = open_window(s);
    QVERIFY(w);
    LoginScreen* f = w->login_frame;
    QVERIFY(f && f->setup_mode());
    QCOMPARE(f->title->text(), QStringLiteral("비밀번호 설정"));
    QCOMPARE(f->button->text(), QStringLiteral("설정하고 시작"));
    QVERIFY(f->second_entry);
    QCOMPARE(f->first_entry->echoMode(), QLineEdit::Password);
    QCOMPARE(f->second_entry->echoMode(), QLineEdit::Password);
    QVERIFY(f->findChild<QLabel*>() != nullptr);
    bool hint_found = false;
    for (QLabel* l : f->findChildren<QLabel*>())
      hint_found |= l->text() == QStringLiteral("처음 실행합니다. 이 프로그램에서 사용할 비밀번호를 설정해주세요.");
    QVERIFY(hint_found);
    QVERIFY(f->error_line->text().isEmpty());
    // A focus widget is reported only while the window is active, so the activation is awaited
    // before the focus is looked at.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->first_entry));
  }

  void setup_checks_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("with_return");
    QTest::addColumn<QString>("error");
    QTest::newRow("3 characters, equal") << "abc"
                                         << "abc" << false << "비밀번호는 4자 이상으로 설정하세요.";
    // Three Hangul syllables take nine bytes in UTF-8. A length counted in bytes would accept
    // them, so this row and the four-syllable one below pin the limit to characters.
    QTest::newRow("3 Hangul (9 bytes)") << "가나다"
                                        << "가나다" << false << "비밀번호는 4자 이상으로 설정하세요.";
    // Both rules are broken here, and the expected message shows that the length is checked before
    // the equality.
    QTest::newRow("short and unequal: length first") << "abc"
                                                     << "abd" << false << "비밀번호는 4자 이상으로 설정하세요.";
    QTest::newRow("5 characters, unequal") << "abcde"
                                           << "abcdf" << true << "두 비밀번호가 일치하지 않습니다.";
    QTest::newRow("4 characters") << "abcd"
                                  << "abcd" << false << "";
    QTest::newRow("4 Hangul") << "가나다라"
                              << "가나다라" << true << "";
    // Four characters with the leading space, three without it: trimming would turn this accepted
    // password into one that is too short.
    QTest::newRow("spaces count, nothing trimmed") << " a b"
                                                   << " a b" << false << "";
  }

  void setup_checks() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, with_return);
    QFETCH(QString, error);
    uitest::Scratch s;
    auto w = open_window(s);
    QVERIFY(w);
    LoginScreen* f = w->login_frame;
    type(f->first_entry, first);
    type(f->second_entry, second);
    if (with_return)
      QTest::keyClick(f->second_entry, Qt::Key_Return);
    else
      QTest::mouseClick(f->button, Qt::LeftButton);

    if (!error.isEmpty()) {
      QCOMPARE(f->error_line->text(), error);
      // A refused set-up must leave nothing behind: no password file, no main screen.
      QVERIFY(!std::filesystem::exists(s.auth_path()));
      QVERIFY(!w->notebook);
      QCOMPARE(f->first_entry->text(), first);  // entries stay as typed
      return;
    }
    QTRY_VERIFY(logged_in(*w));
    // The typed text is checked against the file that was written, so a password changed on its
    // way there, for example by trimming, would fail here.
    QVERIFY(app::_verify_password(first.toStdString(), s.auth_path()));
    QCOMPARE(s.background_starts, 1);
    // 1280 x 960, or less on a smaller screen (the size rule itself: MainWindowTest).
    QVERIFY(w->screen()->availableGeometry().contains(w->geometry()));
    QVERIFY(w->width() <= 1280 && w->height() <= 960);
  }

  void setup_reports_a_file_that_cannot_be_written() {
    uitest::Scratch s;
    // An ordinary file stands where the password file's folder should be, so neither the folder
    // nor a file in it can be created. This makes the save fail without relying on access rights.
    testsupport::write_file(s.dir / "not-a-folder", "x");
    auto opts = s.options();
    opts.auth_path = s.dir / "not-a-folder" / "app_auth.dat";
    App w(opts);
    w.show();
    LoginScreen* f = w.login_frame;
    type(f->first_entry, "abcd");
    type(f->second_entry, "abcd");
    QTest::mouseClick(f->button, Qt::LeftButton);
    QVERIFY2(f->error_line->text().startsWith(QStringLiteral("비밀번호 파일을 저장하지 못했습니다")),
             qPrintable(f->error_line->text()));
    QVERIFY(!w.notebook);
  }

  void login_mode_layout() {
    uitest::Scratch s;
    // The password is saved before the window is opened, because the frame picks its mode from the
    // file when it is built.
    app::_save_password("right-pw", s.auth_path());
    auto w = open_window(s);
    QVERIFY(w);
    LoginScreen* f = w->login_frame;
    QVERIFY(!f->setup_mode());
    QCOMPARE(f->title->text(), QStringLiteral("비밀번호 입력"));
    QCOMPARE(f->button->text(), QStringLiteral("확인"));
    QVERIFY(!f->second_entry);
  }

  // A forgotten password: the reset code where one is set, else the file to delete; either way
  // the lists and keys stay. The box counts no attempt.
  void forgotten_password_tells_the_way_back_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("with a reset code") << "RESET-7777";
    QTest::newRow("without one") << "";
  }
  void forgotten_password_tells_the_way_back() {
    QFETCH(QString, code);
    uitest::Scratch s;
    app::set_password_reset_code(code.toStdString());
    app::_save_password("right-pw", s.auth_path());
    auto w = open_window(s);
    QVERIFY(w);
    LoginScreen* f = w->login_frame;
    QVERIFY(f->forgot_button);
    // Set up before the click, so that the box the click opens is already being watched for.
    uitest::DialogAnswerer dialogs;
    QTest::mouseClick(f->forgot_button, Qt::LeftButton);
    QTRY_COMPARE(dialogs.seen.size(), size_t(1));
    const QString text = dialogs.seen[0].text;
    QCOMPARE(dialogs.seen[0].title, QStringLiteral("비밀번호를 잊었을 때"));
    QVERIFY2(text.contains(QStringLiteral("목록과 토스증권 API 키는 그대로 남습니다")), qPrintable(text));
    // The two ways back exclude each other: with a code set the text speaks of the code and leaves
    // out the file's path; without one it names the path and does not mention a code.
    QCOMPARE(text.contains(QStringLiteral("초기화 코드")), !code.isEmpty());
    QCOMPARE(text.contains(QString::fromStdString(s.auth_path().string())), code.isEmpty());
    if (!code.isEmpty()) QVERIFY(!text.contains(code));  // the code itself is never shown
    // Asking for help must neither use up one of the five attempts nor touch the password file.
    QCOMPARE(f->attempts(), 0);
    QVERIFY(std::filesystem::exists(s.auth_path()));
  }

  // Every password entry shows "*" for each character, also under the program's own style.
  void password_entries_show_stars() {
    uitest::Scratch s;
    auto w = open_window(s);
    QVERIFY(w);
    // The window is in set-up mode here, so the second entry exists as well. displayText() gives
    // what is drawn, not what is stored: "abc" must come out as three stars.
    for (QLineEdit* e : {w->login_frame->first_entry, w->login_frame->second_entry}) {
      e->setText(QStringLiteral("abc"));
      QCOMPARE(e->displayText(), QStringLiteral("***"));
    }
  }

  // Two wrong entries, one by button and one by Return, raise the same counter to 1/5 and 2/5; the
  // right password then still logs in and the program is not ended.
  void wrong_wrong_right() {
    uitest::Scratch s;
    app::_save_password("right-pw", s.auth_path());
    {
      auto w = open_window(s);
      QVERIFY(w);
      LoginScreen* f = w->login_frame;
      submit(f, "wrong-1");
      QCOMPARE(f->error_line->text(), QStringLiteral("비밀번호가 올바르지 않습니다. (1/5)"));
      // The frame empties the entry after a wrong password, unlike set-up mode, where the entries
      // stay as typed.
      QVERIFY(f->first_entry->text().isEmpty());
      submit(f, "wrong-2", true);
      QCOMPARE(f->error_line->text(), QStringLiteral("비밀번호가 올바르지 않습니다. (2/5)"));
      submit(f, "right-pw");
      QTRY_VERIFY(logged_in(*w));
      QCOMPARE(s.ended, 0);
    }
    // The next start counts from zero again.
    auto w = open_window(s);
    QVERIFY(w);
    submit(w->login_frame, "wrong-3");
    QCOMPARE(w->login_frame->error_line->text(), QStringLiteral("비밀번호가 올바르지 않습니다. (1/5)"));
  }

  void five_wrong_entries_end_the_program() {
    uitest::Scratch s;
    app::_save_password("right-pw", s.auth_path());
    auto w = open_window(s);
    QVERIFY(w);
    LoginScreen* f = w->login_frame;
    uitest::DialogAnswerer dialogs;
    // Four wrong entries give the messages 1/5 to 4/5 and no box; the limit takes effect with the
    // fifth, which is sent after the loop.
    for (int i = 1; i <= 4; ++i) {
      submit(f, QStringLiteral("wrong-%1").arg(i));
      QCOMPARE(f->error_line->text(), QStringLiteral("비밀번호가 올바르지 않습니다. (%1/5)").arg(i));
      QCOMPARE(s.ended, 0);
    }
    QVERIFY(dialogs.seen.empty());
    // The fifth wrong entry shows its box and ends the program before submit() returns, so the
    // checks below need no waiting.
    submit(f, "wrong-5");
    QCOMPARE(dialogs.seen.size(), size_t(1));
    QCOMPARE(dialogs.seen[0].title, QStringLiteral("종료"));
    QCOMPARE(dialogs.seen[0].text, QStringLiteral("비밀번호를 5회 잘못 입력하여 프로그램을 종료합니다."));
    QCOMPARE(dialogs.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(s.ended, 1);
    QVERIFY(!w->isVisible());
    QVERIFY(!w->notebook);
  }

  void right_password_on_the_fifth_try_still_logs_in() {
    uitest::Scratch s;
    app::_save_password("right-pw", s.auth_path());
    auto w = open_window(s);
    QVERIFY(w);
    // Four wrong entries bring the counter to 4. The fifth attempt is still judged by its
    // password, so the limit applies to five wrong entries and not to five entries.
    for (int i = 1; i <= 4; ++i) submit(w->login_frame, "nope");
    submit(w->login_frame, "right-pw");
    QTRY_VERIFY(logged_in(*w));
    QCOMPARE(s.ended, 0);
  }

  void reset_code_on_resets_even_when_it_is_the_password() {
    uitest::Scratch s;
    app::set_password_reset_code("RESET-7777");
    // The password equals the reset code on purpose. Were the password compared first, this entry
    // would log in; the deleted file and the missing notebook below show that the code is looked
    // at first.
    app::_save_password("RESET-7777", s.auth_path());
    auto w = open_window(s);
    QVERIFY(w);
    // The reset replaces the frame and deletes this one. A guarded pointer turns null at that
    // moment, where a plain pointer would be left dangling and could not be waited on.
    QPointer<LoginScreen> first = w->login_frame;
    submit(first, "wrong");
    // One counted attempt before the reset gives the later check for 0 attempts its meaning: the
    // new frame does not take over the old frame's counter.
    QCOMPARE(first->attempts(), 1);

    uitest::DialogAnswerer dialogs;
    submit(first, "RESET-7777");
    QCOMPARE(dialogs.seen.size(), size_t(1));
    QCOMPARE(dialogs.seen[0].title, QStringLiteral("비밀번호 초기화"));
    QCOMPARE(dialogs.seen[0].text, QStringLiteral("비밀번호를 초기화했습니다. 새 비밀번호를 설정해주세요."));
    QCOMPARE(dialogs.seen[0].icon, QMessageBox::Information);
    QVERIFY(!std::filesystem::exists(s.auth_path()));
    QVERIFY(!logged_in(*w));

    // The old frame has to be gone before the new one is read from the window and examined.
    QTRY_VERIFY(first.isNull());
    LoginScreen* fresh = w->login_frame;
    QVERIFY(fresh);
    QVERIFY(fresh->setup_mode());
    QCOMPARE(fresh->attempts(), 0);
    QCOMPARE(fresh->title->text(), QStringLiteral("비밀번호 설정"));
  }

  void reset_code_off_or_different_is_a_normal_attempt_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("typed");
    QTest::newRow("no code configured") << ""
                                        << "RESET-7777";
    // The typed text has one space more than the code. It must match exactly, so this counts as a
    // wrong password and the file stays.
    QTest::newRow("code configured, text differs") << "RESET-7777"
                                                   << "RESET-7777 ";
    // With no code configured, an empty entry equals the empty code. It must still be an ordinary
    // wrong attempt, or pressing the button on an empty entry would reset the password.
    QTest::newRow("no code configured, empty entry") << ""
                                                     << "";
  }

  void reset_code_off_or_different_is_a_normal_attempt() {
    QFETCH(QString, code);
    QFETCH(QString, typed);
    uitest::Scratch s;
    app::set_password_reset_code(code.toStdString());
    app::_save_password("other-pw", s.auth_path());
    auto w = open_window(s);
    QVERIFY(w);
    uitest::DialogAnswerer dialogs;
    submit(w->login_frame, typed);
    QCOMPARE(w->login_frame->error_line->text(), QStringLiteral("비밀번호가 올바르지 않습니다. (1/5)"));
    QVERIFY(std::filesystem::exists(s.auth_path()));
    QVERIFY(dialogs.seen.empty());
  }

  void password_file_with_a_trailing_line_break() {
    uitest::Scratch s;
    // salt:hash of "abcd", as another editor might leave it.
    testsupport::write_file(s.auth_path(),
                            "0f1e2d3c4b5a69788796a5b4c3d2e1f0:"
                            "4fa46c00c069460f16e2419cdf1dc61c9a768380df475b667455e9e52d7fb8a4\r\n");
    auto w = open_window(s);
    QVERIFY(w);
    submit(w->login_frame, "abcd", true);
    QTRY_VERIFY(logged_in(*w));
  }

  void two_saves_both_log_in() {
    uitest::Scratch s;
    app::_save_password("same-pw", s.auth_path());
    const std::string first = testsupport::read_file(s.auth_path());
    app::_save_password("same-pw", s.auth_path());
    // The same password gives different file contents on each save, so two files cannot be
    // compared to tell whether their passwords are equal; _verify_password does that.
    QVERIFY(first != testsupport::read_file(s.auth_path()));
    // The list is built before the loop starts, so the second save is read before the first round
    // writes to the file. The second content is tried first, then the first.
    for (const std::string& content : {testsupport::read_file(s.auth_path()), first}) {
      testsupport::write_file(s.auth_path(), content);
      auto w = open_window(s);
      QVERIFY(w);
      submit(w->login_frame, "same-pw");
      QTRY_VERIFY(logged_in(*w));
    }
  }

  // A password file no password could match: the user sets a new one at once, and the old
  // bytes stay beside it.
  void damaged_password_file_is_kept_and_a_new_password_set_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    // The length of 22 is given because the data starts with a zero byte; without it the array
    // would end there and the row would repeat the empty one.
    QTest::newRow("garbage") << QByteArray("\x00\x01 not a password line", 22);
    // The salt is whole, but the hash has 8 digits instead of the 64 in the valid files of the
    // neighbouring tests.
    QTest::newRow("hash cut short") << QByteArray("0f1e2d3c4b5a69788796a5b4c3d2e1f0:4fa46c00");
  }
  void damaged_password_file_is_kept_and_a_new_password_set() {
    QFETCH(QByteArray, content);
    uitest::Scratch s;
    testsupport::write_file(s.auth_path(), content.toStdString());
    auto w = open_window(s);
    QVERIFY(w);
    LoginScreen* f = w->login_frame;
    QVERIFY(f->setup_mode());
    QCOMPARE(f->title->text(), QStringLiteral("비밀번호 설정"));
    QVERIFY2(f->error_line->text().startsWith(QStringLiteral("비밀번호 파일을 읽을 수 없어 새로 설정합니다.")),
             qPrintable(f->error_line->text()));
    std::filesystem::path kept = s.auth_path();
    // += lengthens the file name itself, so x.dat becomes x.dat.damaged in the same folder; the /
    // operator would name an entry inside x.dat.
    kept += ".damaged";
    // The kept copy must match byte for byte, the zero byte included, so that nothing is lost by
    // setting a new password.
    QCOMPARE(testsupport::read_file(kept), content.toStdString());

    type(f->first_entry, "new-pw");
    type(f->second_entry, "new-pw");
    QTest::mouseClick(f->button, Qt::LeftButton);
    QTRY_VERIFY(logged_in(*w));
    QVERIFY(app::_verify_password("new-pw", s.auth_path()));
  }

  void password_file_with_a_byte_order_mark_logs_in() {
    uitest::Scratch s;
    // The mark stands in a literal of its own because a hex escape takes in as many hex digits as
    // follow it; joined to the salt, the last escape would swallow the salt's first digits.
    testsupport::write_file(s.auth_path(),
                            "\xEF\xBB\xBF"
                            "0f1e2d3c4b5a69788796a5b4c3d2e1f0:"
                            "4fa46c00c069460f16e2419cdf1dc61c9a768380df475b667455e9e52d7fb8a4\r\n");
    auto w = open_window(s);
    QVERIFY(w);
    // A file that starts with the mark is still a valid password file and must not be treated as
    // damaged, which would bring up set-up mode.
    QVERIFY(!w->login_frame->setup_mode());
    submit(w->login_frame, "abcd", true);
    QTRY_VERIFY(logged_in(*w));
  }

  void file_deleted_after_the_frame_came_up_makes_every_password_wrong() {
    uitest::Scratch s;
    app::_save_password("right-pw", s.auth_path());
    auto w = open_window(s);
    QVERIFY(w);
    // The frame has already chosen login mode. The missing file must count as a wrong password and
    // must not turn the open frame into set-up mode, where whoever sits there could choose a new
    // password.
    std::filesystem::remove(s.auth_path());
    submit(w->login_frame, "right-pw");
    QCOMPARE(w->login_frame->error_line->text(), QStringLiteral("비밀번호가 올바르지 않습니다. (1/5)"));
    QVERIFY(!w->login_frame->setup_mode());
  }
};

RAON_UI_TEST(LoginTest);

#include "login_test.moc"
