/*
 * Sets up an installed copy in two steps, one before and one after the QApplication is created.
 * Both locate the program folder from the running executable and return early when
 * is_installed_layout rejects it.
 */
#include "maintenance_screen/installed_runtime.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <system_error>

#include "maintenance/installed_layout.h"
#include "platform/storage.h"

namespace fs = std::filesystem;

namespace maintenance {

namespace {

QString qpath(const fs::path& p) {
  return QString::fromStdString(storage::to_utf8(p));
}

}  // namespace

void prepare_installed_runtime() {
  const fs::path exe = running_executable();
  if (!is_installed_layout(exe)) return;
  const fs::path dir = exe.parent_path();
  provide_data_defaults(dir);
  provide_qt_conf(dir);
  // This replaces Qt's whole search list instead of adding to it, so the default plugin folders
  // drop out.
  QCoreApplication::setLibraryPaths({qpath(dir / INTERNAL_DIR_NAME / "plugins")});
}

void load_bundled_fonts() {
  const fs::path exe = running_executable();
  if (!is_installed_layout(exe)) return;
  const fs::path fonts = exe.parent_path() / INTERNAL_DIR_NAME / "fonts";
  std::error_code ec;
  // The error_code overloads make a missing font folder end the loop instead of throwing.
  for (fs::directory_iterator it(fonts, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (ext == ".ttf" || ext == ".ttc" || ext == ".otf") QFontDatabase::addApplicationFont(qpath(it->path()));
  }
}

}  // namespace maintenance
