/*
 * Builds a fixed-size dialog with a badge, a headline, a text and two buttons, and can centre it
 * over its parent. The constructor only lays out and connects: showing the window and calling
 * place_over_parent() are left to the caller. Both buttons lead to close(), and closing also
 * deletes the object.
 */
#include "app/service_ad_popup.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/sources.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace app {

namespace {
// Halves rounding down, where plain v / 2 rounds toward zero: -5 gives -((5 + 1) / 2) = -3, not
// -2. Negative values arise when the main window is smaller than this one.
int floor_half(int v) {
  return v >= 0 ? v / 2 : -((-v + 1) / 2);
}
}  // namespace

ServiceAdPopup::ServiceAdPopup(QWidget* main_window) : QWidget(main_window, Qt::Dialog) {
  // After close() Qt deletes the object and its buttons, so a raw pointer kept elsewhere dangles
  // from then on.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("제작 대행 문의"));
  setFixedSize(460, 320);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 18, 20, 18);
  col->setSpacing(10);

  auto* badge = new QLabel(QStringLiteral("🛠️ 제작 대행"), this);
  badge->setFont(ui::ui_font(9, true));
  badge->setStyleSheet(
      QStringLiteral("color: white; background: %1; padding: 3px 10px;").arg(QString::fromLatin1(ui::ACCENT)));
  auto* badge_row = new QHBoxLayout;
  badge_row->addStretch(1);
  badge_row->addWidget(badge);
  badge_row->addStretch(1);
  col->addLayout(badge_row);

  auto* headline = new QLabel(QStringLiteral("홈페이지 제작 · 나만의 프로그램 제작도\n대행해드립니다"), this);
  headline->setFont(ui::ui_font(14, true));
  headline->setAlignment(Qt::AlignHCenter);
  col->addWidget(headline);

  auto* body = new QLabel(
      QStringLiteral("이 프로그램과 홈페이지도 전부 AI를 활용해\n직접 기획·개발한 것입니다.\n\n"
                     "비슷한 방식으로 맞춤 홈페이지나 원하시는\n업무용 프로그램 제작을 도와드릴 수 있습니다."),
      this);
  body->setFont(ui::ui_font(10));
  body->setStyleSheet(QStringLiteral("color: #444444;"));
  body->setAlignment(Qt::AlignHCenter);
  col->addWidget(body);
  col->addStretch(1);

  kakao_button = new QPushButton(QStringLiteral("카카오톡으로 문의하기"), this);
  kakao_button->setFlat(true);
  kakao_button->setCursor(Qt::PointingHandCursor);
  kakao_button->setFont(ui::ui_font(10, true));
  kakao_button->setStyleSheet(
      QStringLiteral("QPushButton { background: #FEE500; color: #181600; border: none; "
                     "padding: 6px 16px; } QPushButton:pressed { background: #FBD800; }"));
  close_button = new QPushButton(QStringLiteral("닫기"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(kakao_button);
  buttons->addSpacing(8);
  buttons->addWidget(close_button);
  buttons->addStretch(1);
  col->addLayout(buttons);

  // With this as the context object, the connection ends with the window, so the lambda never runs
  // on a deleted one.
  connect(kakao_button, &QPushButton::clicked, this, ui::guarded("카카오톡 문의", [this] { _open_kakao(); }));
  connect(close_button, &QPushButton::clicked, this, &QWidget::close);
}

void ServiceAdPopup::_open_kakao() {
  // The link goes first: if looking up the address throws, close() is not reached and the window
  // stays open.
  QDesktopServices::openUrl(QUrl(QString::fromStdString(sources::base("kakao_channel"))));
  close();
}

void ServiceAdPopup::place_over_parent() {
  try {
    const QWidget* main = parentWidget();
    if (!main) return;
    // The origin is the top-left of the main window's inside, in screen coordinates. For a 1200 x
    // 800 window at (100, 100) the popup lands at 100 + 740 / 2 = 470 and 100 + 480 / 2 = 340.
    const QPoint origin = main->mapToGlobal(QPoint(0, 0));
    const int left = std::max(0, origin.x() + floor_half(main->width() - width()));
    const int top = std::max(0, origin.y() + floor_half(main->height() - height()));
    move(left, top);
  } catch (...) {
    // placing is a nicety; the window is usable wherever it is
  }
}

}  // namespace app
