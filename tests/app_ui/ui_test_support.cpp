/*
 * Answers modal dialogs from a timer, since a modal dialog blocks the code that opened it while
 * its own event loop still delivers timeouts. Each poll records the dialog first and then presses
 * a button or hands it to the test's callback. Scratch options tie the main window's hooks to
 * counters a test can read.
 */
#include "tests/app_ui/ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>

namespace uitest {

// The function-local static is built on first use, so Register objects in other source files can
// add to it during static initialization, whatever their order.
std::vector<Factory>& registry() {
  static std::vector<Factory> r;
  return r;
}

DialogAnswerer::DialogAnswerer() {
  timer_.setInterval(5);
  connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
  timer_.start();
}

void DialogAnswerer::poll() {
  QWidget* w = QApplication::activeModalWidget();
  if (!w || !w->isVisible()) return;
  if (auto* box = qobject_cast<QMessageBox*>(w)) {
    seen.push_back({box->windowTitle(), box->text(), box->detailedText(), box->icon(), false});
    QAbstractButton* b = box->button(answer);
    if (!b) b = box->button(QMessageBox::Ok);
    if (b)
      b->click();
    else
      box->done(0);
  } else if (auto* fd = qobject_cast<QFileDialog*>(w)) {
    seen.push_back({fd->windowTitle(), QString(), QString(), QMessageBox::NoIcon, true});
    if (on_file_dialog)
      on_file_dialog(fd);
    else
      fd->reject();
  }
}

void choose_file(QFileDialog* fd, const QString& path) {
  fd->selectFile(path);
  auto* buttons = fd->findChild<QDialogButtonBox*>();
  QPushButton* ok = nullptr;
  if (buttons)
    ok = buttons->button(fd->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save : QDialogButtonBox::Open);
  if (ok)
    ok->click();
  else
    static_cast<QDialog*>(fd)->accept();
}

app::App::Options Scratch::options() {
  app::App::Options o;
  o.auth_path = auth_path();
  // These lambdas capture this, so the Scratch must outlive whatever holds the options.
  o.backup_paths = [this](std::string_view n) -> std::filesystem::path {
    if (n == "보유종목.csv") return holdings();
    if (n == "관심종목.csv") return watchlist();
    if (n == "토스api_설정.json") return settings();
    throw std::out_of_range(std::string(n));
  };
  // tabs is read when called, so a test may set it after options().
  o.make_tabs = [this](app::App& a, QWidget* parent) { return tabs ? tabs(a, parent) : std::vector<app::App::Tab>{}; };
  o.start_background_checks = [this](app::App&) { ++background_starts; };
  o.end_program = [this] { ++ended; };
  return o;
}

}  // namespace uitest
