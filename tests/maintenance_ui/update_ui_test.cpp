// The update's screens on the sample market: the question, the development-version notice, the
// download window, the failure and ready boxes and the hand-over to the swap script.
#include "maintenance_screen/update_ui.h"

#include <QDialog>
#include <QLabel>
#include <QtTest>

#include "platform/sources.h"
#include "sample_market/server.h"
#include "sample_market/svc_update.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/maintenance/fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReleaseSize = maintenance::MIN_ARCHIVE_BYTES + 4096;

class UpdateUiTest : public QObject {
  Q_OBJECT

  testsupport::TempDir dir;
  sample_market::SampleMarket market;
  maintenance::SigningKey key = maintenance::generate_signing_key();
  fs::path full_release, no_internal;

  void serve(const fs::path& zip) {
    sample_market::update_service(market).set_release(
        sample_market::UpdateRelease{zip, maintenance::sign_release(zip, "2.0.5", key.private_pem)});
  }

  // An installed program in its own folder; the swap script run for real, to its end, when
  // the update hands over; the end of the program recorded.
  struct Install {
    maintenance::ApplyUpdateOptions options;
    maintenance::UpdatePaths paths;
    int script_starts = 0;
    int ends = 0;
  };
  std::unique_ptr<Install> install(const std::string& name) {
    auto in = std::make_unique<Install>();
    in->options.executable = mtest::make_install(dir / name, "old");
    in->paths = maintenance::UpdatePaths::for_executable(in->options.executable);
    Install* raw = in.get();
    in->options.start_script = [raw](const maintenance::UpdatePaths& p) {
      ++raw->script_starts;
      const std::string cmd = "/bin/sh '" + p.script.string() + "' '" + p.executable.string() + "' '" +
                              p.new_executable.string() + "' '" + p.internal_dir.string() + "' '" +
                              p.new_internal_dir.string() + "' '" + p.extracted.string() + "'";
      QCOMPARE(std::system(cmd.c_str()), 0);
    };
    in->options.end_program = [raw] { ++raw->ends; };
    return in;
  }

 private slots:
  void initTestCase() {
    market.start();
    sources::point_all_at(market.address());
    maintenance::set_update_public_key(key.public_hex);
    full_release = dir / "full.zip";
    maintenance::write_archive(full_release, mtest::release_entries("new", kReleaseSize));
    no_internal = dir / "no-internal.zip";
    maintenance::write_archive(no_internal, mtest::release_entries("new", kReleaseSize, false));
  }

  void questionAfterTheCheckAndTheDevelopmentVersionNotice() {
    QWidget root;
    root.show();
    uitest::DialogAnswerer answers;
    answers.answer = QMessageBox::No;
    maintenance::_check_for_update(&root);
    QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), size_t(1), 10000);
    QCOMPARE(answers.seen[0].title, QStringLiteral("업데이트 안내"));
    QVERIFY(answers.seen[0].text.startsWith(QStringLiteral("새 버전(2.0.5)이 있습니다. (현재 버전: 2.0.4)\n\n")));
    QVERIFY(answers.seen[0].text.endsWith(
        QStringLiteral("(보유·관심종목 등 기존에 등록해두신 데이터는 그대로 유지됩니다)")));

    // Yes in a build-tree run: only the notice.
    answers.answer = QMessageBox::Yes;
    maintenance::_check_for_update(&root);
    QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), size_t(3), 10000);
    QCOMPARE(answers.seen[2].title, QStringLiteral("안내"));
    QCOMPARE(answers.seen[2].text, QStringLiteral("개발 버전(소스 실행)에서는 자동 업데이트를 지원하지 않습니다.\n"
                                                  "소스 파일을 직접 갱신해주세요."));
  }

  void downloadWindowThenReadyBoxThenTheSwap() {
    serve(full_release);
    sample_market::update_service(market).set_manual(std::string(20000, 'p'));
    auto in = install("program");
    testsupport::write_file(in->paths.manual, "old manual");
    QWidget root;
    root.show();
    uitest::DialogAnswerer answers;
    maintenance::_apply_auto_update(&root, "2.0.5", in->options);

    auto* progress = root.findChild<QDialog*>(QStringLiteral("update_progress"));
    QVERIFY(progress);
    QCOMPARE(progress->windowTitle(), QStringLiteral("업데이트"));
    QCOMPARE(progress->size(), QSize(360, 120));
    QVERIFY(progress->isModal());
    auto* label = progress->findChild<QLabel*>();
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("새 버전(2.0.5)을 내려받는 중입니다...\n잠시만 기다려주세요."));

    QTRY_COMPARE_WITH_TIMEOUT(in->ends, 1, 20000);
    QCOMPARE(in->script_starts, 1);
    QCOMPARE(answers.seen.size(), size_t(1));
    QCOMPARE(answers.seen[0].title, QStringLiteral("업데이트 준비 완료"));
    QCOMPARE(answers.seen[0].text, QStringLiteral("새 버전(2.0.5) 다운로드를 완료했습니다.\n확인을 누르면 프로그램이 "
                                                  "종료되고, 잠시 후 새 버전이 자동으로 다시 실행됩니다."));
    QVERIFY(root.findChild<QDialog*>(QStringLiteral("update_progress")) == nullptr);
    QCOMPARE(testsupport::read_file(in->paths.manual), std::string(20000, 'p'));
    QCOMPARE(testsupport::read_file(in->paths.executable), mtest::recording_program("new"));
    QCOMPARE(testsupport::read_file(in->paths.internal_dir / "version.txt"), std::string("new"));
    QVERIFY(!fs::exists(in->paths.extracted));
    QVERIFY(!fs::exists(in->paths.archive));
  }

  void incompleteArchiveShowsTheFailureAndKeepsTheProgram() {
    serve(no_internal);
    auto in = install("program2");
    QWidget root;
    root.show();
    uitest::DialogAnswerer answers;
    maintenance::_apply_auto_update(&root, "2.0.5", in->options);
    QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), size_t(1), 20000);
    QCOMPARE(answers.seen[0].title, QStringLiteral("업데이트 실패"));
    QVERIFY(answers.seen[0].text.startsWith(QStringLiteral("받은 파일이 불완전해 업데이트를 진행할 수 없습니다")));
    QCOMPARE(in->script_starts, 0);
    QCOMPARE(in->ends, 0);
    QVERIFY(!fs::exists(in->paths.extracted));
    QVERIFY(!fs::exists(in->paths.archive));
    QCOMPARE(testsupport::read_file(in->paths.executable), mtest::recording_program("old"));
  }

  void downloadFailureShowsItsReason() {
    sample_market::update_service(market).set_release(
        sample_market::UpdateRelease{full_release, std::nullopt});  // no signature
    auto in = install("program3");
    QWidget root;
    root.show();
    uitest::DialogAnswerer answers;
    maintenance::_apply_auto_update(&root, "2.0.5", in->options);
    QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), size_t(1), 20000);
    QCOMPARE(answers.seen[0].title, QStringLiteral("업데이트 실패"));
    QVERIFY(answers.seen[0].text.startsWith(
        QStringLiteral("새 버전을 내려받지 못했습니다.\n(업데이트 파일이 정품이 아닙니다")));
    QVERIFY(answers.seen[0].text.endsWith(QStringLiteral(")\n\n홈페이지에서 직접 다운로드해주세요.")));
    QCOMPARE(in->ends, 0);
    QVERIFY(!fs::exists(in->paths.archive));
  }
};

}  // namespace

RAON_UI_TEST(UpdateUiTest);
#include "update_ui_test.moc"
