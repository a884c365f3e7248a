// "설정 백업(내보내기)" and "설정 복원(가져오기)" from the menu, with their dialogs answered.
#include "app/backup_ui.h"

#include <sys/stat.h>
#include <zip.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "app/auth.h"
#include "app/backup.h"
#include "app/login_screen.h"
#include "app/main_window.h"
#include "platform/storage.h"
#include "tests/app_ui/ui_test_support.h"
#include "ui_common/ui_thread.h"

namespace fs = std::filesystem;
using app::App;

namespace {

// Takes a window through a real login: stores a password, types it into the login form and presses
// Return. Gives null if the notebook did not appear, because QVERIFY cannot be used in a function
// that returns a value; callers check the pointer themselves.
std::unique_ptr<App> logged_in_window(uitest::Scratch& s) {
  app::_save_password("start-pw", s.auth_path());
  auto w = std::make_unique<App>(s.options());
  w->show();
  QTest::keyClicks(w->login_frame->first_entry, "start-pw");
  QTest::keyClick(w->login_frame->first_entry, Qt::Key_Return);
  return w->notebook ? std::move(w) : nullptr;
}

// Looks the entry up by its exact text in the first menu of the menu bar, so a renamed entry fails
// the test. QFAIL leaves only this helper; the calling test goes on to its next check.
void trigger(App& w, const QString& text) {
  for (QAction* a : w.menuBar()->actions().at(0)->menu()->actions())
    if (a->text() == text) return a->trigger();
  QFAIL("menu entry missing");
}

QString qs(const fs::path& p) {
  return QString::fromStdString(storage::to_utf8(p));
}

void make_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* za = zip_open(storage::to_utf8(p).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  QVERIFY(za);
  for (const auto& [name, bytes] : entries)
    QVERIFY(zip_file_add(za, name.c_str(), zip_source_buffer(za, bytes.data(), bytes.size(), 0), ZIP_FL_ENC_UTF_8) >=
            0);
  // libzip reads the buffers only now, so the strings in entries must live until this call.
  QCOMPARE(zip_close(za), 0);
}

std::vector<std::string> zip_names(const fs::path& p) {
  int err = 0;
  zip_t* za = zip_open(storage::to_utf8(p).c_str(), ZIP_RDONLY, &err);
  std::vector<std::string> names;
  // An unreadable archive gives an empty list, which then fails the caller's comparison.
  if (!za) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) names.emplace_back(zip_get_name(za, i, 0));
  zip_discard(za);
  return names;
}

// Every regular file under a folder.
std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  // Directory iteration has no fixed order; sorting lets two listings be compared directly.
  std::sort(out.begin(), out.end());
  return out;
}

const QString kRestoreDone = QStringLiteral(
    "설정을 복원했습니다.\n일부 설정은 프로그램을 재시작해야 반영되니, 지금 프로그램을 종료하고 다시 실행해주세요.");

}  // namespace

// Each private slot is a test that Qt Test runs. The usual course is a Scratch, a logged-in
// window, a DialogAnswerer prepared before the command starts, and then a wait until the expected
// number of dialogs has been seen. That number matters as much as the texts, since it shows which
// steps were reached. Scratch is declared first, so it outlives the window that uses its paths.
class BackupUiTest : public QObject {
  Q_OBJECT

 private slots:
  void nothing_to_back_up() {
    uitest::Scratch s;
    auto w = logged_in_window(s);
    QVERIFY(w);
    uitest::DialogAnswerer dialogs;
    trigger(*w, QStringLiteral("설정 백업(내보내기)"));
    // The password file made for the login does not count as a setting to back up. A single box
    // also means that no file dialog was opened.
    QTRY_COMPARE(dialogs.seen.size(), size_t(1));
    QCOMPARE(dialogs.seen[0].title, QStringLiteral("백업할 항목 없음"));
    QCOMPARE(dialogs.seen[0].text, QStringLiteral("아직 저장된 설정이 없어 백업할 내용이 없습니다."));
    QCOMPARE(dialogs.seen[0].icon, QMessageBox::Warning);
  }

  void backup_of_only_the_watchlist() {
    uitest::Scratch s;
    fs::create_directories(s.watchlist().parent_path());
    testsupport::write_file(s.watchlist(), "\xEF\xBB\xBF종목코드,종목명\r\n005930,삼성전자\r\n");
    auto w = logged_in_window(s);
    QVERIFY(w);

    const fs::path chosen = s.dir / "옮길 백업";  // no extension: the dialog adds .zip
    uitest::DialogAnswerer dialogs;
    QString suggested;
    dialogs.on_file_dialog = [&](QFileDialog* fd) {
      QCOMPARE(fd->acceptMode(), QFileDialog::AcceptSave);
      QCOMPARE(fd->defaultSuffix(), QStringLiteral("zip"));
      QCOMPARE(fd->nameFilters(), QStringList{QStringLiteral("ZIP 파일 (*.zip)")});
      // Read before choose_file below puts another name in the place of the suggested one.
      suggested = QFileInfo(fd->selectedFiles().value(0)).fileName();
      fd->setDirectory(qs(s.dir.path()));
      uitest::choose_file(fd, qs(chosen));
    };
    trigger(*w, QStringLiteral("설정 백업(내보내기)"));
    // The save dialog first, then the box that reports success.
    QTRY_COMPARE(dialogs.seen.size(), size_t(2));
    QVERIFY(dialogs.seen[0].file_dialog);
    QCOMPARE(dialogs.seen[0].title, QStringLiteral("설정 백업 파일 저장"));
    QCOMPARE(suggested, QString::fromStdString(app::suggested_backup_name()));

    // "옮길 백업" was typed without an extension; the dialog's default suffix makes this the file that
    // is written and the path named in the final box.
    const fs::path zip = s.dir / "옮길 백업.zip";
    QCOMPARE(zip_names(zip), std::vector<std::string>{"관심종목.csv"});
    QCOMPARE(dialogs.seen[1].title, QStringLiteral("백업 완료"));
    QCOMPARE(dialogs.seen[1].icon, QMessageBox::Information);
    QCOMPARE(dialogs.seen[1].text,
             QStringLiteral("다음 설정을 백업했습니다:\n\n관심종목.csv\n\n저장 위치:\n") + qs(zip) +
                 QStringLiteral("\n\n이 zip 파일을 새 PC로 옮긴 뒤 [설정 > 설정 복원(가져오기)]로 "
                                "불러오면 됩니다."));
  }

  void cancelled_backup_writes_nothing() {
    uitest::Scratch s;
    fs::create_directories(s.settings().parent_path());
    // Without an existing settings file the command would stop at its warning and never open the
    // file dialog.
    testsupport::write_file(s.settings(), "{}");
    auto w = logged_in_window(s);
    QVERIFY(w);
    uitest::DialogAnswerer dialogs;  // cancels the file dialog
    // Taken after the login, so that files created by starting the window do not count as a
    // difference.
    const auto before = files_under(s.dir.path());
    trigger(*w, QStringLiteral("설정 백업(내보내기)"));
    QTRY_COMPARE(dialogs.seen.size(), size_t(1));
    QVERIFY(dialogs.seen[0].file_dialog);
    QCOMPARE(files_under(s.dir.path()), before);
  }

  void restore_refuses_entries_under_a_folder() {
    uitest::Scratch s;
    const fs::path zip = s.dir / "nested.zip";
    make_zip(zip, {{"backup/보유종목.csv", "h"}, {"backup/관심종목.csv", "w"}});
    auto w = logged_in_window(s);
    QVERIFY(w);
    uitest::DialogAnswerer dialogs;
    dialogs.on_file_dialog = [&](QFileDialog* fd) {
      QCOMPARE(fd->acceptMode(), QFileDialog::AcceptOpen);
      QCOMPARE(fd->nameFilters(), QStringList{QStringLiteral("ZIP 파일 (*.zip)")});
      uitest::choose_file(fd, qs(zip));
    };
    trigger(*w, QStringLiteral("설정 복원(가져오기)"));
    // The file dialog and the warning: with nothing recognised, the question about overwriting is
    // not asked.
    QTRY_COMPARE(dialogs.seen.size(), size_t(2));
    QCOMPARE(dialogs.seen[0].title, QStringLiteral("설정 백업 파일 선택"));
    QCOMPARE(dialogs.seen[1].title, QStringLiteral("복원할 항목 없음"));
    QCOMPARE(dialogs.seen[1].text, QStringLiteral("선택한 파일에서 인식 가능한 설정 항목을 찾지 못했습니다."));
    QCOMPARE(dialogs.seen[1].icon, QMessageBox::Warning);
    // Not even the target folders are created for an archive without usable entries.
    QVERIFY(!fs::exists(s.dir.path() / std::filesystem::u8path("라온마루")));
  }

  void restore_takes_only_the_known_names_and_creates_the_folders() {
    uitest::Scratch s;
    const fs::path zip = s.dir / "from-old-pc.zip";
    // Two of the five names are known. The password file's name is not among them, so an archive
    // cannot replace the login password.
    make_zip(zip, {{"readme.txt", "ignored"},
                   {"관심종목.csv", "watch"},
                   {"../escape.csv", "never written"},
                   {"보유종목.csv", "hold"},
                   {"app_auth.dat", "never written either"}});
    auto w = logged_in_window(s);
    QVERIFY(w);
    // Kept for the comparison at the end, where the file must still hold the same bytes.
    const std::string auth_before = testsupport::read_file(s.auth_path());
    QVERIFY(!fs::exists(s.watchlist().parent_path()));

    uitest::DialogAnswerer dialogs;
    dialogs.answer = QMessageBox::Yes;
    dialogs.on_file_dialog = [&](QFileDialog* fd) { uitest::choose_file(fd, qs(zip)); };
    trigger(*w, QStringLiteral("설정 복원(가져오기)"));
    // File dialog, question, completion.
    QTRY_COMPARE(dialogs.seen.size(), size_t(3));
    QCOMPARE(dialogs.seen[1].title, QStringLiteral("설정 복원"));
    QCOMPARE(dialogs.seen[1].icon, QMessageBox::Question);
    // The names appear in archive order, the watchlist first, and the three ignored entries are
    // not mentioned.
    QCOMPARE(dialogs.seen[1].text,
             QStringLiteral("다음 설정을 현재 설정에 덮어씁니다:\n\n관심종목.csv\n보유종목.csv\n\n"
                            "계속하시겠습니까? (현재 설정은 되돌릴 수 없습니다)"));
    QCOMPARE(dialogs.seen[2].title, QStringLiteral("복원 완료"));
    QCOMPARE(dialogs.seen[2].text, kRestoreDone);

    QCOMPARE(testsupport::read_file(s.watchlist()), std::string("watch"));
    QCOMPARE(testsupport::read_file(s.holdings()), std::string("hold"));
    QVERIFY(!fs::exists(s.settings()));
    QCOMPARE(testsupport::read_file(s.auth_path()), auth_before);
    // The complete content of the scratch folder: password file, zip and the two restored lists.
    // Any further file written there breaks the comparison, which needs both sides sorted the same
    // way.
    std::vector<fs::path> expected = {s.auth_path(), zip, s.holdings(), s.watchlist()};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(files_under(s.dir.path()), expected);
  }

  void restore_answered_no_writes_nothing() {
    uitest::Scratch s;
    const fs::path zip = s.dir / "b.zip";
    make_zip(zip, {{"토스api_설정.json", "{}"}});
    auto w = logged_in_window(s);
    QVERIFY(w);
    uitest::DialogAnswerer dialogs;
    dialogs.answer = QMessageBox::No;
    dialogs.on_file_dialog = [&](QFileDialog* fd) { uitest::choose_file(fd, qs(zip)); };
    trigger(*w, QStringLiteral("설정 복원(가져오기)"));
    // Two dialogs and no third: after No there is neither a completion box nor an error.
    QTRY_COMPARE(dialogs.seen.size(), size_t(2));
    QCOMPARE(dialogs.seen[1].title, QStringLiteral("설정 복원"));
    QVERIFY(!fs::exists(s.settings()));
  }

  void restore_of_a_file_that_is_no_zip() {
    uitest::Scratch s;
    const fs::path bad = s.dir / "notes.zip";
    // The name ends in .zip, so only the content can give it away.
    testsupport::write_file(bad, "plain text, not an archive");
    auto w = logged_in_window(s);
    QVERIFY(w);
    uitest::DialogAnswerer dialogs;
    dialogs.on_file_dialog = [&](QFileDialog* fd) { uitest::choose_file(fd, qs(bad)); };
    trigger(*w, QStringLiteral("설정 복원(가져오기)"));
    QTRY_COMPARE(dialogs.seen.size(), size_t(2));
    QCOMPARE(dialogs.seen[1].title, QStringLiteral("복원 실패"));
    QCOMPARE(dialogs.seen[1].icon, QMessageBox::Critical);
    QVERIFY2(dialogs.seen[1].text.startsWith(QStringLiteral("설정 복원 중 오류가 발생했습니다: zip 파일이 아니거나")),
             qPrintable(dialogs.seen[1].text));
    // libzip's English reason is no message for people: it waits behind the details.
    QVERIFY2(!dialogs.seen[1].text.contains(QStringLiteral("Not a zip")), qPrintable(dialogs.seen[1].text));
    QVERIFY2(dialogs.seen[1].text.contains(QStringLiteral("다시 시도해 주세요")), qPrintable(dialogs.seen[1].text));
    QVERIFY2(dialogs.seen[1].detail.contains(QStringLiteral("Not a zip")), qPrintable(dialogs.seen[1].detail));
  }

  void restore_write_error_keeps_what_was_written_before() {
    uitest::Scratch s;
    const fs::path zip = s.dir / "two.zip";
    // The order matters: the holdings come first and are written before the settings fail.
    make_zip(zip, {{"보유종목.csv", "hold"}, {"토스api_설정.json", "{}"}});
    auto w = logged_in_window(s);
    QVERIFY(w);
    const auto normal_paths = s.options().backup_paths;
    testsupport::write_file(s.dir / "blocker", "x");  // a file where the settings folder would go
    uitest::DialogAnswerer dialogs;
    dialogs.on_file_dialog = [&](QFileDialog* fd) { uitest::choose_file(fd, qs(zip)); };
    // Sends only the settings to a path below the blocker, where no folder can be created because
    // a regular file has that name. The lambda refers to local variables, so they must stay alive
    // until the restore is done; the wait below sees to that.
    const app::BackupPathFn paths = [&](std::string_view n) -> fs::path {
      return n == "토스api_설정.json" ? s.dir / "blocker" / "토스api_설정.json" : normal_paths(n);
    };
    // Called directly, as the menu command would use the window's normal paths.
    app::restore_settings(w.get(), paths);
    QTRY_COMPARE(dialogs.seen.size(), size_t(3));
    QCOMPARE(dialogs.seen[2].title, QStringLiteral("복원 실패"));
    QVERIFY(dialogs.seen[2].text.startsWith(QStringLiteral("설정 복원 중 오류가 발생했습니다: ")));
    // The failure does not roll back the entry that was already restored.
    QCOMPARE(testsupport::read_file(s.holdings()), std::string("hold"));
  }

  // The archive sits on a drive that holds it back (a pipe here): the menu command returns to
  // the event loop at once, and the boxes follow when the bytes arrive.
  void restore_reads_the_archive_off_the_ui_thread() {
    uitest::Scratch s;
    const fs::path zip = s.dir / "bytes.zip";
    make_zip(zip, {{"관심종목.csv", "watch"}});
    const std::string bytes = testsupport::read_file(zip);
    const fs::path slow = s.dir / "slow-drive.zip";
    // Opening a pipe for reading blocks until someone opens it for writing, and reading lasts
    // until the writer closes it. That gives the test full control over when the archive arrives.
    QCOMPARE(mkfifo(slow.c_str(), 0600), 0);
    auto w = logged_in_window(s);
    QVERIFY(w);

    std::mutex m;
    std::condition_variable cv;
    // Both flags are shared with the writer thread: the first is guarded by m, the second is read
    // only after the join.
    bool ui_returned = false, writer_waited_out = false;
    // The writer holds the bytes back until the menu command has returned. If the command read the
    // archive on the UI thread, it would block on the pipe while the writer waited for it; the
    // limit of 20 seconds breaks that deadlock, so the test fails instead of hanging.
    std::jthread writer([&] {
      {
        std::unique_lock lock(m);
        // wait_for returns the last value of the predicate, so false means that the time ran out
        // before the UI came back.
        writer_waited_out = !cv.wait_for(lock, std::chrono::seconds(20), [&] { return ui_returned; });
      }
      // The temporary stream is closed at the end of the statement, which gives the reader its end
      // of file.
      std::ofstream(slow, std::ios::binary) << bytes;
    });
    uitest::DialogAnswerer dialogs;
    dialogs.answer = QMessageBox::Yes;
    dialogs.on_file_dialog = [&](QFileDialog* fd) { uitest::choose_file(fd, qs(slow)); };
    trigger(*w, QStringLiteral("설정 복원(가져오기)"));
    {
      // Set under the lock, so the writer cannot miss the change between testing the flag and
      // going to sleep.
      std::lock_guard lock(m);
      ui_returned = true;
    }
    cv.notify_all();
    // Runs the event loop while waiting, so that the outcome of the reading can be handed back to
    // the UI thread.
    QTRY_COMPARE(dialogs.seen.size(), size_t(3));
    // Joined before the flag is read, so the writer's last change to it is visible without the
    // lock.
    writer.join();
    QVERIFY2(!writer_waited_out, "the UI thread waited for the archive");
    QCOMPARE(dialogs.seen[1].title, QStringLiteral("설정 복원"));
    QCOMPARE(dialogs.seen[2].title, QStringLiteral("복원 완료"));
    QCOMPARE(testsupport::read_file(s.watchlist()), std::string("watch"));
  }

  // The window goes while the archive is still on its way: the reading's outcome finds no
  // window, so nothing is asked and nothing is written.
  void restore_for_a_window_that_went_asks_nothing() {
    uitest::Scratch s;
    const fs::path zip = s.dir / "bytes.zip";
    make_zip(zip, {{"관심종목.csv", "watch"}});
    const std::string bytes = testsupport::read_file(zip);
    const fs::path slow = s.dir / "slow-drive.zip";
    QCOMPARE(mkfifo(slow.c_str(), 0600), 0);
    auto w = logged_in_window(s);
    QVERIFY(w);
    uitest::DialogAnswerer dialogs;
    dialogs.answer = QMessageBox::Yes;
    dialogs.on_file_dialog = [&](QFileDialog* fd) { uitest::choose_file(fd, qs(slow)); };
    // The reading's hand-backs hold copies of the path function: they go once it has handed back.
    auto token = std::make_shared<int>(0);
    // Watches the token without keeping it alive: it expires when the last copy of the path
    // function is destroyed.
    std::weak_ptr<int> reading_alive = token;
    // Takes its own copy of the normal path function, so it does not depend on the window that is
    // about to go.
    app::BackupPathFn paths = [normal = s.options().backup_paths, token](std::string_view n) { return normal(n); };
    // From here on the token lives only in copies of the path function. Once the local one is
    // cleared below as well, the remaining copies belong to the running restore.
    token.reset();
    app::restore_settings(w.get(), paths);
    paths = {};
    // Counted after the file dialog and before the window goes, as the baseline for the check that
    // nothing more is asked.
    const size_t asked_before = dialogs.seen.size();
    // Must come before the bytes are written: the reading cannot have finished yet, so its outcome
    // is certain to meet a missing window. Destroying the window must not wait for the reading
    // either, as that would never end.
    w.reset();
    std::ofstream(slow, std::ios::binary) << bytes;  // waits until the worker opens its end
    QTRY_VERIFY_WITH_TIMEOUT(reading_alive.expired(), 20000);
    bool marker = false;  // a later hand-back proves the outcome's turn has passed
    // A receiver of its own, because the window can no longer take a posted call.
    QObject other;
    ui::post_to_ui(&other, [&marker] { marker = true; });
    QTRY_VERIFY(marker);
    QCOMPARE(dialogs.seen.size(), asked_before);
    // Yes was the prepared answer, so a question that did appear would have led to this file being
    // written.
    QVERIFY(!fs::exists(s.watchlist()));
  }

  void restore_of_a_zip_bomb_is_refused_in_korean() {
    uitest::Scratch s;
    const fs::path zip = s.dir / "bomb.zip";
    // One byte above the cap, a single repeated digit that compresses very well, so the zip on
    // disk stays small.
    make_zip(zip, {{"보유종목.csv", std::string(app::MAX_BACKUP_ENTRY_BYTES + 1, '0')}});
    auto w = logged_in_window(s);
    QVERIFY(w);
    uitest::DialogAnswerer dialogs;
    dialogs.on_file_dialog = [&](QFileDialog* fd) { uitest::choose_file(fd, qs(zip)); };
    trigger(*w, QStringLiteral("설정 복원(가져오기)"));
    // The refusal comes while reading, so the file dialog is followed by the error at once and
    // never by the question.
    QTRY_COMPARE(dialogs.seen.size(), size_t(2));
    QCOMPARE(dialogs.seen[1].title, QStringLiteral("복원 실패"));
    QVERIFY2(dialogs.seen[1].text.contains(QStringLiteral("너무 큽니다")), qPrintable(dialogs.seen[1].text));
    QVERIFY(!fs::exists(s.holdings()));
  }
};

RAON_UI_TEST(BackupUiTest);

#include "backup_ui_test.moc"
