/*
 * Sets the application-wide look and offers the small font, brush and placement helpers that
 * screens call. apply_app_style installs font substitutes first, then the style, the default font,
 * the palette and the style sheet, and last Qt's Korean texts. Colours come from app_config as hex
 * strings and become Qt objects here.
 */
#include "ui_common/ui_style.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QPixmapCache>
#include <QProxyStyle>
#include <QScreen>
#include <QStringList>
#include <QStyleFactory>
#include <QTranslator>
#include <algorithm>

#include "ui_common/app_config.h"

namespace ui {

namespace {

// Installed Korean fonts to fall back on, in order of preference.
const QStringList& korean_fallbacks() {
  static const QStringList fonts = {"Malgun Gothic",    "맑은 고딕",    "NanumGothic", "NanumBarunGothic",
                                    "Noto Sans CJK KR", "Noto Sans KR", "UnDotum",     "Baekmuk Gulim"};
  return fonts;
}

// Every password and secret entry masks with "*", whatever the platform theme would use ("●").
class StarPasswordStyle : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of base, so the caller must not delete it.
  explicit StarPasswordStyle(QStyle* base) : QProxyStyle(base) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    // Answered before the base style is asked; all other hints pass through.
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

}  // namespace

QFont ui_font(int point_size, bool bold) {
  QFont f(QString::fromUtf8(UI_FONT_FAMILY), point_size);
  f.setBold(bold);
  return f;
}

QBrush change_brush(double change) {
  const char* colour = change_color(change);
  // change_color gives null for zero and NaN, and a null must not reach qcolor.
  return colour ? QBrush(qcolor(colour)) : QBrush();
}

void centre_over(QWidget* window, QWidget* parent) {
  if (!parent) return;
  const QRect over = parent->window()->geometry();
  // A 400 x 300 window over a parent of 1000 x 800 at (100, 100), whose centre is (599, 499), goes
  // to (399, 349).
  QPoint at = over.center() - QPoint(window->width() / 2, window->height() / 2);
  if (QScreen* screen = parent->window()->screen()) {
    const QRect free = screen->availableGeometry();
    // Only the left and top edges are held; a window larger than the screen runs over on the right
    // and bottom.
    at.setX(std::max(at.x(), free.left()));
    at.setY(std::max(at.y(), free.top()));
  }
  window->move(at);
}

void apply_app_style(QApplication& app) {
  // Qt consults substitutes only when the named family is missing, so an installed font still
  // wins.
  QFont::insertSubstitutions(QString::fromUtf8(UI_FONT_FAMILY), korean_fallbacks());
  QFont::insertSubstitutions(QString::fromUtf8(CHART_FONT_FAMILY), korean_fallbacks());

  // The application takes ownership of the style, and the style of flat.
  if (QStyle* flat = QStyleFactory::create("Fusion")) app.setStyle(new StarPasswordStyle(flat));  // no error without it
  app.setFont(ui_font(11));

  // Read after the style is set, so that only the window colour differs from the palette then in
  // force.
  QPalette pal = app.palette();
  pal.setColor(QPalette::Window, qcolor(BG));
  app.setPalette(pal);

  app.setStyleSheet(QStringLiteral("QTabBar::tab { padding: 8px 16px; }"));
  QPixmapCache::setCacheLimit(STYLE_IMAGE_CACHE_KIB);

  // Qt's own texts (message-box buttons, file dialogs) in Korean whatever the system language;
  // without the translation file they stay English.
  auto* qt_texts = new QTranslator(&app);
  // The translator must outlive this function while installed, hence its parent app; one that
  // failed to load is deleted at once.
  if (qt_texts->load(QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(qt_texts);
  else
    delete qt_texts;
}

}  // namespace ui
