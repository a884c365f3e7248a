#include "app/backup_ui.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <filesystem>
#include <utility>

#include "platform/storage.h"
#include "ui_common/error_box.h"
#include "ui_common/ui_thread.h"

namespace fs = std::filesystem;

namespace app {

namespace {

const QString kZipFilter = QStringLiteral("ZIP 파일 (*.zip)");

QString join_names(const std::vector<std::string>& names) {
  QStringList lines;
  for (const auto& n : names) lines << QString::fromStdString(n);
  return lines.join(QLatin1Char('\n'));
}

void restore_failed(QWidget* parent, const std::string& error) {
  // The library's English reason and the paths wait behind 자세히.
  ui::show_failure(parent, QStringLiteral("복원 실패"),
                   QStringLiteral("설정 복원 중 오류가 발생했습니다: ") + ui::plain_reason(error) +
                       QStringLiteral("\n\n설정 백업으로 만든 zip 파일인지 확인한 뒤 다시 시도해 주세요."),
                   error);
}

}  // namespace

void backup_settings(QWidget* parent, const BackupPathFn& path_of) {
  const std::vector<std::string> names = existing_backup_entries(path_of);
  if (names.empty()) {
    QMessageBox::warning(parent, QStringLiteral("백업할 항목 없음"),
                         QStringLiteral("아직 저장된 설정이 없어 백업할 내용이 없습니다."));
    return;
  }

  QFileDialog dialog(parent, QStringLiteral("설정 백업 파일 저장"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(kZipFilter);
  dialog.setDefaultSuffix(QStringLiteral("zip"));
  dialog.selectFile(QString::fromStdString(suggested_backup_name()));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString target = dialog.selectedFiles().constFirst();

  try {
    write_backup(storage::from_utf8(target.toStdString()), names, path_of);
  } catch (const std::exception& e) {
    ui::show_failure(parent, QStringLiteral("백업 실패"),
                     QStringLiteral("설정 백업 중 오류가 발생했습니다: ") + ui::plain_reason(e.what()) +
                         QStringLiteral("\n\n저장할 곳에 쓸 수 있는지 확인한 뒤 다시 시도해 주세요."),
                     e.what());
    return;
  }
  QMessageBox::information(parent, QStringLiteral("백업 완료"),
                           QStringLiteral("다음 설정을 백업했습니다:\n\n") + join_names(names) +
                               QStringLiteral("\n\n저장 위치:\n") + QDir::toNativeSeparators(target) +
                               QStringLiteral("\n\n이 zip 파일을 새 PC로 옮긴 뒤 [설정 > 설정 복원(가져오기)]로 "
                                              "불러오면 됩니다."));
}

void restore_settings(QWidget* parent, const BackupPathFn& path_of) {
  QFileDialog dialog(parent, QStringLiteral("설정 백업 파일 선택"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(kZipFilter);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const fs::path source = storage::from_utf8(dialog.selectedFiles().constFirst().toStdString());

  // Reading and writing run on a worker (the file may sit on a slow or stalled drive); the
  // boxes come back on the UI thread. Without a parent window the application receives them.
  QObject* owner = parent ? static_cast<QObject*>(parent) : QCoreApplication::instance();
  ui::run_async(
      owner, [source] { return read_backup(source); },
      [owner, path_of](std::vector<RestoreEntry> entries) {
        _confirm_restore(qobject_cast<QWidget*>(owner), std::move(entries), std::string(), path_of);
      },
      [owner, path_of](const std::string& error) {
        _confirm_restore(qobject_cast<QWidget*>(owner), {}, error, path_of);
      });
}

void _confirm_restore(QWidget* parent, std::vector<RestoreEntry> entries, const std::string& read_error,
                      const BackupPathFn& path_of) {
  if (!read_error.empty()) return restore_failed(parent, read_error);
  if (entries.empty()) {
    QMessageBox::warning(parent, QStringLiteral("복원할 항목 없음"),
                         QStringLiteral("선택한 파일에서 인식 가능한 설정 항목을 찾지 못했습니다."));
    return;
  }

  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  const auto answer =
      QMessageBox::question(parent, QStringLiteral("설정 복원"),
                            QStringLiteral("다음 설정을 현재 설정에 덮어씁니다:\n\n") + join_names(names) +
                                QStringLiteral("\n\n계속하시겠습니까? (현재 설정은 되돌릴 수 없습니다)"),
                            QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;

  QObject* owner = parent ? static_cast<QObject*>(parent) : QCoreApplication::instance();
  ui::run_async(
      owner,
      [entries = std::move(entries), path_of] {
        for (const auto& e : entries) restore_entry(e, path_of);
      },
      [owner] {
        QMessageBox::information(qobject_cast<QWidget*>(owner), QStringLiteral("복원 완료"),
                                 QStringLiteral("설정을 복원했습니다.\n일부 설정은 프로그램을 재시작해야 반영되니, "
                                                "지금 프로그램을 종료하고 다시 실행해주세요."));
      },
      [owner](const std::string& error) { restore_failed(qobject_cast<QWidget*>(owner), error); });
}

}  // namespace app
