#pragma once
// The automatic update's screens: the question after the version check, the download window,
// the failure and ready boxes, and the hand-over to the swap script (maintenance/update.h does
// the work).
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

// UI thread (the shell after login): checks the version file off the UI thread and, when a newer
// version exists, asks whether to update. Silent on every failure; nothing is asked once root
// is gone.
void _check_for_update(QWidget* root);

// UI thread, after the user said yes: the development version only says so; otherwise the
// download window and a worker that downloads, checks and unpacks, then the boxes, the swap
// script and the end of the program.
void _apply_auto_update(QWidget* root, const std::string& latest_version,
                        ApplyUpdateOptions options = ApplyUpdateOptions::defaults());

}  // namespace maintenance
