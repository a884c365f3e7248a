#pragma once
// Fonts and widget styling shared by every screen.
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QWidget>

class QApplication;

namespace ui {

// Every widget text asks for "맑은 고딕"; where it is not installed Qt substitutes an installed
// Korean font (NanumGothic from fonts-nanum on Linux).
inline constexpr const char* UI_FONT_FAMILY = "맑은 고딕";

// ("맑은 고딕", size, bold).
QFont ui_font(int point_size, bool bold = false);

// A palette colour such as ui::ACCENT ("#2f7d3c").
inline QColor qcolor(const char* hex) {
  return QColor(QString::fromLatin1(hex));
}

// The brush of a change (red up, blue down); the default brush for zero or no number.
QBrush change_brush(double change);

// The bound of Qt's image cache, in KiB. The style keeps a drawn image per widget palette, so
// every window opened adds images that are never drawn again once it closes; Qt's 10 MiB bound
// let them pile up over tens of windows. This holds a few screens' worth at 1600 x 1200.
inline constexpr int STYLE_IMAGE_CACHE_KIB = 2048;

// Moves a window of its final size to the centre of the window `parent` belongs to, its title bar
// kept on that screen; nothing without a parent.
void centre_over(QWidget* window, QWidget* parent);

// The flat theme, the fonts with their Korean fallbacks, BG behind windows, frames and labels,
// the notebook's tab padding and the image cache's bound. Call once after the QApplication exists.
void apply_app_style(QApplication& app);

}  // namespace ui
