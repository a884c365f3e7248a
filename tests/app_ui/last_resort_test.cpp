// The last-resort handler: an error while the main window is built is written to the error
// log (replacing it) and shown in the "실행 오류" box; an error inside a handler is not.
#include "app/last_resort.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

#include "app/auth.h"
#include "app/login_screen.h"
#include "app/main_window.h"
#include "platform/storage.h"
#include "tests/app_ui/ui_test_support.h"

using app::App;

// Exported and not inlined, so that the log's call chain can be checked for its name.
[[gnu::noinline]] QWidget* raon_ui_test_build_failing_tab(QWidget* parent) {
  (void)parent;
  throw std::runtime_error("탭을 만들지 못했습니다");
}

namespace {

// A widget whose own event handler throws (no guard of ours around it).
class ThrowingWidget : public QWidget {
 protected:
  void mousePressEvent(QMouseEvent*) override { throw std::logic_error("마우스 처리 중 오류"); }
};

}  // namespace

class LastResortTest : public QObject {
  Q_OBJECT

 private slots:
  void error_while_building_the_main_window() {
    uitest::Scratch s;
    s.tabs = [](App&, QWidget* parent) {
      return std::vector<App::Tab>{{"x", raon_ui_test_build_failing_tab(parent), {}}};
    };
    const auto log = s.dir / "에러로그.txt";
    testsupport::write_file(log, "이전에 남은 오류 기록\n");
    app::_save_password("pw-1234", s.auth_path());

    uitest::DialogAnswerer dialogs;
    const int rc = app::run_with_last_resort_handler(
        [&] {
          App w(s.options());
          w.on_login_success();  // builds the main screen outside any event handler
          return 0;
        },
        log);
    QCOMPARE(rc, 1);
    const QString text = QString::fromStdString(testsupport::read_file(log));
    QVERIFY2(!text.contains(QStringLiteral("이전에 남은 오류 기록")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("종류: std::runtime_error\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("내용: 탭을 만들지 못했습니다\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("raon_ui_test_build_failing_tab")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("app::App::_build_ui")), qPrintable(text));
    QCOMPARE(text.count(QStringLiteral("종류: ")), 1);

    QCOMPARE(dialogs.seen.size(), size_t(1));
    QCOMPARE(dialogs.seen[0].title, QStringLiteral("실행 오류"));
    QCOMPARE(dialogs.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(dialogs.seen[0].text, QStringLiteral("프로그램 실행 중 오류가 발생했습니다.\n자세한 내용: ") +
                                       QString::fromStdString(storage::to_utf8(log)));
  }

  void error_inside_handlers_keeps_the_window_running() {
    uitest::Scratch s;
    s.tabs = [](App&, QWidget* parent) {
      return std::vector<App::Tab>{{"x", raon_ui_test_build_failing_tab(parent), {}}};
    };
    const auto log = s.dir / "에러로그.txt";
    testsupport::write_file(log, "earlier\n");
    app::_save_password("pw-1234", s.auth_path());

    uitest::DialogAnswerer dialogs;
    App* window = nullptr;
    ThrowingWidget* raw = nullptr;
    const int rc = app::run_with_last_resort_handler(
        [&] {
          window = new App(s.options());
          window->show();
          raw = new ThrowingWidget;
          raw->resize(50, 50);
          raw->show();
          QEventLoop loop;
          QTimer::singleShot(0, [&] {
            // The login button's handler builds the main screen, which fails.
            QTest::keyClicks(window->login_frame->first_entry, "pw-1234");
            QTest::mouseClick(window->login_frame->button, Qt::LeftButton);
            // An event handler of a widget throws on its own.
            QTest::mouseClick(raw, Qt::LeftButton);
            loop.quit();
          });
          loop.exec();
          return 0;
        },
        log);
    QCOMPARE(rc, 0);
    QCOMPARE(testsupport::read_file(log), std::string("earlier\n"));
    QVERIFY(dialogs.seen.empty());
    QVERIFY(window->isVisible());
    QCOMPARE(s.ended, 0);
    delete raw;
    delete window;
  }
};

RAON_UI_TEST(LastResortTest);

#include "last_resort_test.moc"
