#pragma once
// The start-up steps that run before any window exists, in their order.
#include <filesystem>
#include <string>

namespace app {

// Step 1: a standard stream the program was started without (closed descriptor) is sent to
// the null device, so that a stray write can neither fail nor land in an unrelated file.
void attach_missing_std_streams();

// --demo: the per-user folders and the secret key all live under demo_root, so that the demo
// touches none of the user's own files. Runs before run_startup_steps().
void enter_demo_storage(const std::filesystem::path& demo_root);

// Steps 3 to 8: program folder, network time-out, per-user folders, the one-time moves of the
// stock lists and the password file, then the settings. Step 2 is the chart font
// (CHART_FONT_FAMILY in ui_common/app_config.h).
void run_startup_steps();

// Part of the steps above: the temporary files a killed run left in the folders the program
// writes (program folder, settings, stock lists, password) are removed.
void remove_stale_temps();

// Whether a window can be shown at all. On Linux without QT_QPA_PLATFORM this needs DISPLAY
// or WAYLAND_DISPLAY, and a local X display (":N") needs its socket. Never true by guess on an
// X display that is plainly missing: Qt would abort the process there.
bool display_available();

}  // namespace app
