#pragma once
// Where the main window sits between runs: its place and size when it was closed, kept in the
// per-user folder, and the place it takes after login.
#include <QList>
#include <QRect>
#include <QSize>
#include <filesystem>
#include <optional>

namespace app {

struct WindowPlace {
  QRect geometry;  // the window's inside (without the frame), in screen pixels
  bool maximized = false;
};

// "창위치.json" in the per-user folder.
std::filesystem::path window_place_path();

// The saved place, or nothing when there is none or the file does not read as one.
std::optional<WindowPlace> read_window_place(const std::filesystem::path& file);
// Replaces the file atomically; throws std::runtime_error with a Korean text.
void write_window_place(const std::filesystem::path& file, const WindowPlace& place);

// The main window's place after login on screens with these free areas (the first is the
// window's own screen): a saved place whose title bar lies on one of them, shrunk to fit that
// screen; otherwise `wanted` shrunk to fit the first screen and centred on it.
QRect main_window_place(const std::optional<WindowPlace>& saved, QSize wanted, const QList<QRect>& screens);

}  // namespace app
