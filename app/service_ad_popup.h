#pragma once
// The window behind the banner button: the maker's offer of custom websites and programs,
// with a link to the maker's KakaoTalk channel (the address is the "kakao_channel" entry of
// the service table).
#include <QWidget>

class QPushButton;

namespace app {

class ServiceAdPopup : public QWidget {
  Q_OBJECT
 public:
  explicit ServiceAdPopup(QWidget* main_window);

  // Centres the window over the main window (clamped at 0); errors are ignored.
  void place_over_parent();

  QPushButton* kakao_button = nullptr;
  QPushButton* close_button = nullptr;

 private:
  void _open_kakao();
};

}  // namespace app
