#pragma once
// The menu commands "설정 백업(내보내기)" and "설정 복원(가져오기)": file dialogs and message
// boxes around the backup core (app/backup.h). The dialogs and boxes are on the UI thread;
// a restore reads the archive and writes the files on a worker, so restore_settings() returns
// once the file is chosen and the boxes follow.
#include "app/backup.h"

class QWidget;

namespace app {

void backup_settings(QWidget* parent, const BackupPathFn& path_of = _backup_source_path);
void restore_settings(QWidget* parent, const BackupPathFn& path_of = _backup_source_path);

// The steps after the archive was read: the failure, "nothing recognised" or the question, then
// the writes on a worker and the final box.
void _confirm_restore(QWidget* parent, std::vector<RestoreEntry> entries, const std::string& read_error,
                      const BackupPathFn& path_of);

}  // namespace app
