#pragma once
// The menu commands "설정 백업(내보내기)" and "설정 복원(가져오기)": file dialogs and message
// boxes around the backup core (app/backup.h), on the UI thread.
#include "app/backup.h"

class QWidget;

namespace app {

void backup_settings(QWidget* parent, const BackupPathFn& path_of = _backup_source_path);
void restore_settings(QWidget* parent, const BackupPathFn& path_of = _backup_source_path);

}  // namespace app
