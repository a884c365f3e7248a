#pragma once
// The two password frames drawn inside the main window: LoginScreen fills the start-up window
// (set-up mode when no password file exists yet, otherwise login), ChangePasswordScreen takes
// the notebook's place under the banner.
#include <QWidget>
#include <filesystem>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

class App;

class LoginScreen : public QWidget {
  Q_OBJECT
 public:
  LoginScreen(QWidget* parent, App* main);

  bool setup_mode() const { return setup_mode_; }
  int attempts() const { return attempts_; }

  // The widgets, by role (tests drive them).
  QLabel* title = nullptr;
  QLabel* error_line = nullptr;
  QLineEdit* first_entry = nullptr;   // 새 비밀번호 / 비밀번호
  QLineEdit* second_entry = nullptr;  // 비밀번호 확인 (set-up mode only)
  QPushButton* button = nullptr;
  QPushButton* forgot_button = nullptr;  // login mode only

  void _on_setup();
  void _on_login();
  // What a user who forgot the password can do, in an information box.
  void _on_forgot();

 private:
  App* main_;
  std::filesystem::path auth_path_;
  bool setup_mode_;
  int attempts_ = 0;
};

class ChangePasswordScreen : public QWidget {
  Q_OBJECT
 public:
  // done(true) after a change, done(false) on cancel.
  ChangePasswordScreen(QWidget* parent, std::function<void(bool)> done, std::filesystem::path auth_path);

  QLabel* title = nullptr;
  QLabel* error_line = nullptr;
  QLineEdit* current_entry = nullptr;
  QLineEdit* new_entry = nullptr;
  QLineEdit* confirm_entry = nullptr;
  QPushButton* change_button = nullptr;
  QPushButton* cancel_button = nullptr;

  void _on_change();

 private:
  std::function<void(bool)> done_;
  std::filesystem::path auth_path_;
};

// A masked entry showing "*" for every character, width in characters of the current font.
QLineEdit* make_password_entry(QWidget* parent, int width_chars);

}  // namespace app
