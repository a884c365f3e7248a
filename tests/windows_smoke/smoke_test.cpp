// The Windows program's screens under wine: the main window of the real program (its five tabs,
// on the in-process sample market), the first start's password set-up, and one analysis of a
// demo stock to its verdict.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextEdit>
#include <QtTest>
#include <filesystem>

#include "analysis_screen/chart_analysis_tab.h"
#include "app/login_screen.h"
#include "app/main_window.h"
#include "ui_common/ui_style.h"
#include "brokerage/toss_api.h"
#include "platform/env.h"
#include "platform/storage.h"
#include "sample_market/demo.h"
#include "sample_market/svc_toss.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

class WindowsSmoke : public QObject {
  Q_OBJECT

 private slots:
  void login_then_one_analysis() {
    testsupport::TempDir dir;
    // A Korean user folder, as on a Korean user's Windows.
    testsupport::ScopedEnv local("LOCALAPPDATA", storage::to_utf8(dir / "사용자 김라온"));
    const fs::path base = dir / "프로그램";
    fs::create_directories(base);
    for (const auto& e : fs::directory_iterator(storage::base_dir()))
      if (e.path().extension() == ".csv") fs::copy_file(e.path(), base / e.path().filename());
    storage::set_base_dir_for_tests(base);
    storage::init();
    QCOMPARE(storage::to_utf8(storage::user_root()), storage::to_utf8(dir / "사용자 김라온"));
    sample_market::start_demo();
    const auto keys = sample_market::toss_demo_keys();
    toss::setup_credentials(keys.client_id, keys.client_secret);

    app::App::Options options = app::App::Options::defaults();
    options.start_background_checks = [](app::App&) {};  // no update or health check here
    options.end_program = [] {};
    app::App w(options);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("라온 주식프로그램"));

    app::LoginScreen* login = w.login_frame;
    QVERIFY(login && login->setup_mode());
    login->first_entry->insert(QStringLiteral("라온비밀번호1"));
    login->second_entry->insert(QStringLiteral("라온비밀번호1"));
    QTest::mouseClick(login->button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.notebook != nullptr, 10000);
    QVERIFY(fs::exists(storage::auth_path()));
    QCOMPARE(w.notebook->count(), 5);
    QCOMPARE(w.notebook->tabText(0), QStringLiteral("종목 분석"));

    auto* tab = w.notebook->widget(0)->findChild<app::ChartAnalysisTab*>();
    if (!tab) tab = qobject_cast<app::ChartAnalysisTab*>(w.notebook->widget(0));
    QVERIFY(tab);
    QSignalSpy ended(tab, &app::ChartAnalysisTab::run_ended);
    tab->_pick_stock("005930", "삼성전자");
    QVERIFY(QTest::qWaitFor([&] { return !ended.isEmpty() && ended.last().at(2).toBool(); }, 60000));
    QVERIFY(tab->last_result);
    const QString report = tab->result_pane->toPlainText();
    QVERIFY2(report.contains(QStringLiteral("삼성전자")), qPrintable(report.left(400)));
    // smoke.sh keeps a picture of the main window as the test left it.
    if (const auto shot = env::get("RAON_SMOKE_SHOT")) QVERIFY(w.grab().save(QString::fromStdString(*shot), "PNG"));
    storage::set_base_dir_for_tests({});
  }
};

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  ui::apply_app_style(qapp);
  WindowsSmoke t;
  return QTest::qExec(&t, argc, argv);
}

#include "smoke_test.moc"
