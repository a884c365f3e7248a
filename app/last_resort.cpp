/*
 * Runs the program body and turns an escaping exception into a log file, a message box and exit
 * code 1. The report is built first, while the exception is current, and goes to stderr if the
 * file cannot be written.
 */
#include "app/last_resort.h"

#include <QDir>
#include <QMessageBox>
#include <QString>
#include <cstdio>

#include "app/error_report.h"
#include "platform/storage.h"

namespace app {

int run_with_last_resort_handler(const std::function<int()>& body, const std::filesystem::path& err_path) {
  try {
    return body();
  } catch (...) {
    const std::string report = describe_current_exception();
    try {
      write_error_log(err_path, report);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "에러로그를 쓰지 못했습니다: %s\n%s", e.what(), report.c_str());
    }
    // Separate from the write above, so the box appears even when logging failed.
    try {
      const QString shown = QDir::toNativeSeparators(QString::fromStdString(storage::to_utf8(err_path)));
      QMessageBox::critical(nullptr, QStringLiteral("실행 오류"),
                            QStringLiteral("프로그램 실행 중 오류가 발생했습니다.\n자세한 내용: ") + shown);
    } catch (...) {
      // nothing more can be said
    }
    return 1;
  }
}

}  // namespace app
