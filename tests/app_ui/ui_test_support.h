#pragma once
// Shared pieces of the screen tests: the registry the test program's main() runs, a watcher
// that answers modal dialogs (message boxes, file dialogs) and records what they said, and a
// scratch set-up of the main window.
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

#include "app/main_window.h"
#include "tests/support/test_support.h"

namespace uitest {

using Factory = std::function<QObject*()>;
std::vector<Factory>& registry();
struct Register {
  explicit Register(Factory f) { registry().push_back(std::move(f)); }
};

// Answers every modal dialog that comes up while it lives.
class DialogAnswerer : public QObject {
 public:
  struct Seen {
    QString title;
    QString text;
    QString detail;  // the box's details, behind its details button
    QMessageBox::Icon icon = QMessageBox::NoIcon;  // NoIcon for a file dialog
    bool file_dialog = false;
  };

  DialogAnswerer();
  std::vector<Seen> seen;
  // The button pressed in a box that offers it (question boxes); other boxes get Ok.
  QMessageBox::StandardButton answer = QMessageBox::Yes;
  // What to do with a file dialog; without it the dialog is cancelled.
  std::function<void(QFileDialog*)> on_file_dialog;

 private:
  void poll();
  QTimer timer_;
};

// Picks a file in a real file dialog: types it into the dialog, then presses Save/Open.
void choose_file(QFileDialog* fd, const QString& path);

// The main window on a scratch folder: password file, backup places, injected tabs and a
// recorded end of the program.
struct Scratch {
  testsupport::TempDir dir;
  int ended = 0;
  int background_starts = 0;
  app::App::TabBuilder tabs;  // none unless a test sets it
  std::filesystem::path auth_path() const { return dir / "app_auth.dat"; }
  std::filesystem::path holdings() const { return dir / "라온마루/주식프로그램/보유종목.csv"; }
  std::filesystem::path watchlist() const { return dir / "라온마루/주식프로그램/관심종목.csv"; }
  std::filesystem::path settings() const { return dir / "라온마루/토스api_설정.json"; }
  app::App::Options options();
};

}  // namespace uitest

#define RAON_UI_TEST(Class) static uitest::Register raon_register_##Class([] { return new Class; })
