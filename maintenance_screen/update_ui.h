#pragma once
// The automatic update's screens: the question after the version check, the download window,
// the failure and ready boxes, and the hand-over to the swap script (maintenance/update.h does
// the work).
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "maintenance/update.h"

namespace maintenance {

// What _apply_auto_update works with; defaults() is the real program. Tests replace parts.
struct ApplyUpdateOptions {
  std::filesystem::path executable;                      // the running executable
  std::function<void(const UpdatePaths&)> start_script;  // start_swap_script
  std::function<void()> end_program;                     // 200 ms after the start: end the process at once
  static ApplyUpdateOptions defaults();
};

// Worker thread (started by the shell after login): checks the version file and, when a newer
// version exists, asks on root's UI thread whether to update. Silent on every failure.
void _check_for_update(QPointer<QWidget> root);

// UI thread, after the user said yes: the development version only says so; otherwise the
// download window and a worker that downloads, checks and unpacks, then the boxes, the swap
// script and the end of the program.
void _apply_auto_update(QWidget* root, const std::string& latest_version,
                        ApplyUpdateOptions options = ApplyUpdateOptions::defaults());

}  // namespace maintenance
