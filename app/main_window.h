#pragma once
// The main window: the login frame in a small window, then (after the password) the menu
// "설정", the banner and the tab notebook; on request the password-change frame in the
// notebook's place.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/backup.h"

class QTabWidget;
class QVBoxLayout;

namespace app {

class ChangePasswordScreen;
class LoginScreen;

class App : public QMainWindow {
  Q_OBJECT
 public:
  // One page of the notebook.
  struct Tab {
    QString label;
    QWidget* widget = nullptr;
    std::function<void()> on_selected;  // runs each time the page becomes the selected one
  };
  using TabBuilder = std::function<std::vector<Tab>(App&, QWidget* parent)>;

  // What the window works with; defaults() is the real program. Tests replace parts.
  struct Options {
    std::filesystem::path auth_path;                    // AUTH_PATH
    BackupPathFn backup_paths;                          // places of the backup entries
    TabBuilder make_tabs;                               // the notebook's pages, in order
    std::function<void(App&)> start_background_checks;  // after login
    std::function<void()> end_program;                  // when the window closes
    std::filesystem::path window_place;                 // where its place is kept; empty: nowhere
    static Options defaults();
  };

  explicit App(Options options = Options::defaults());

  // The notebook's pages of the real program, in their order.
  static std::vector<Tab> default_tabs(App& app, QWidget* parent);
  // The update check and the data-source health check on daemon threads.
  static void default_background_checks(App& app);

  const std::filesystem::path& auth_path() const { return options_.auth_path; }

  // Called by the login frame after a correct or newly set password.
  void on_login_success();
  // Replaces the current login frame by a new one (after a password reset).
  void _show_login();
  void show_change_password();
  void _on_change_password_done(bool success);
  void _on_tab_changed(int index);
  void backup_settings();
  void restore_settings();
  // "저장된 시세 지우기": empties the local store of daily bars after asking.
  void clear_stored_quotes();
  void _open_service_ad();
  // Opens a stock window for one stock, owned by this window (the 실시간 추천종목 tab's
  // on_select_stock).
  void _open_stock_popup(const std::string& code, const std::string& name);

  // Window state after login (null before).
  QTabWidget* notebook = nullptr;
  QPointer<QWidget> chart_tab;  // 종목 분석
  QPointer<QWidget> check_tab;  // 종목점검
  QPointer<QWidget> toss_tab;   // 내 계좌(토스)
  QPointer<LoginScreen> login_frame;
  QPointer<ChangePasswordScreen> change_frame;
  QWidget* banner = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void _build_ui();

  Options options_;
  QWidget* main_screen_ = nullptr;
  QVBoxLayout* main_layout_ = nullptr;
  std::vector<Tab> tabs_;
};

}  // namespace app
