/*
 * Carries an update from the question to the end of the process. The version check runs through
 * ui::run_async and, on a yes, leads to _apply_auto_update, which opens the progress window and
 * starts the download. Success and failure both arrive in after_download, which closes the window,
 * finishes the files, starts the swap script and schedules the exit. Windows can disappear while
 * work is pending, so they are tracked with QPointer.
 */
#include "maintenance_screen/update_ui.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <optional>

#include "maintenance/installed_layout.h"
#include "ui_common/app_config.h"
#include "ui_common/error_box.h"
#include "ui_common/ui_thread.h"

namespace maintenance {

namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// The small modal window shown while the archive downloads.
QDialog* open_progress_window(QWidget* root, const std::string& latest_version) {
  // CustomizeWindowHint with only a title hint leaves out the close button. The window deletes
  // itself on closing, so callers must hold it in a QPointer.
  auto* w = new QDialog(root, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
  w->setObjectName(QStringLiteral("update_progress"));
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowTitle(QStringLiteral("업데이트"));
  w->setFixedSize(360, 120);
  w->setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(w);
  auto* label = new QLabel(qs("새 버전(" + latest_version + ")을 내려받는 중입니다...\n잠시만 기다려주세요."), w);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(QFont(QStringLiteral("맑은 고딕"), 10));
  layout->addWidget(label);
  w->show();
  // Paints at once instead of waiting for the event loop to deliver the first paint event.
  w->repaint();
  return w;
}

// error is empty after a successful download and holds the failure text otherwise.
void after_download(QWidget* root, QPointer<QDialog> progress, const UpdatePaths& paths,
                    const std::string& latest_version, const std::optional<std::string>& error,
                    const ApplyUpdateOptions& options) {
  if (progress) progress->close();
  try {
    // Also throws for a failed download, so a single handler shows both kinds of failure.
    _finish_download(paths, error);
  } catch (const std::exception& e) {
    ui::show_failure(root, QStringLiteral("업데이트 실패"), std::string(e.what()));
    return;
  }
  // The box blocks until it is answered, so the script cannot start before the user has read that
  // the program will close.
  QMessageBox::information(root, QStringLiteral("업데이트 준비 완료"),
                           qs("새 버전(" + latest_version +
                              ") 다운로드를 완료했습니다.\n확인을 누르면 프로그램이 종료되고, 잠시 후 새 버전이 "
                              "자동으로 다시 실행됩니다."));
  try {
    options.start_script(paths);
  } catch (const std::exception& e) {
    // The program keeps running unchanged; nothing of the download is left behind.
    _remove_download(paths);
    // The error_code overload keeps a failed delete from throwing, so the box below still appears.
    std::error_code ec;
    std::filesystem::remove(paths.script, ec);
    ui::show_failure(root, QStringLiteral("업데이트 실패"),
                     qs("업데이트를 시작하지 못했습니다.\n\n홈페이지에서 직접 다운로드해주세요."), e.what());
    return;
  }
  // Reached only once the script has started. The timer is bound to the application object, not to
  // root, so closing root does not cancel the exit.
  QTimer::singleShot(200, QCoreApplication::instance(), options.end_program);
}

}  // namespace

ApplyUpdateOptions ApplyUpdateOptions::defaults() {
  ApplyUpdateOptions o;
  o.executable = running_executable();
  o.start_script = &start_swap_script;
  // _Exit skips destructors and atexit handlers, so anything that must be saved has to be written
  // before this point.
  o.end_program = [] { std::_Exit(0); };
  return o;
}

void _check_for_update(QWidget* root) {
  ui::run_async(
      root, [] { return fetch_update_offer(ui::APP_VERSION); },
      [root](const std::optional<UpdateOffer>& offer) {
        if (!offer) return;
        QPointer<QWidget> alive(root);  // the question's own event loop may see root go
        const auto answer = QMessageBox::question(root, QStringLiteral("업데이트 안내"), qs(offer->message),
                                                  QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes && alive) _apply_auto_update(root, offer->latest);
      },
      [](const std::string&) {});  // silent: the check is no errand of the user's
}

void _apply_auto_update(QWidget* root, const std::string& latest_version, ApplyUpdateOptions options) {
  // Tested before any window or download, so a build tree is never touched by the swap.
  if (!is_installed_layout(options.executable)) {
    QMessageBox::information(root, QStringLiteral("안내"),
                             QStringLiteral("개발 버전(소스 실행)에서는 자동 업데이트를 지원하지 않습니다.\n소스 "
                                            "파일을 직접 갱신해주세요."));
    return;
  }
  const UpdatePaths paths = UpdatePaths::for_executable(options.executable);
  QPointer<QDialog> progress = open_progress_window(root, latest_version);
  ui::run_async(
      root, [paths, latest_version] { _download_update(paths, latest_version, ui::APP_VERSION); },
      [root, progress, paths, latest_version, options] {
        after_download(root, progress, paths, latest_version, std::nullopt, options);
      },
      [root, progress, paths, latest_version, options](const std::string& error) {
        after_download(root, progress, paths, latest_version, error, options);
      });
}

}  // namespace maintenance
