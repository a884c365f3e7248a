#pragma once
// The window in which the user enters the Open API client id and secret of the brokerage. Not
// modal; it deletes itself when closed. The entries always start empty: stored keys are never
// read back into the window.
#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace app {

class TossSetupDialog : public QDialog {
  Q_OBJECT
 public:
  // Shows the dialog in front of `parent`. on_done runs after the keys were stored, before the
  // dialog closes.
  explicit TossSetupDialog(QWidget* parent, std::function<void()> on_done = {});

  // The "저장" button: stores both trimmed keys, or warns when one is empty.
  void _save();

  QScrollArea* explanation = nullptr;
  QLineEdit* client_id_entry = nullptr;
  QLineEdit* client_secret_entry = nullptr;
  QLabel* existing_note = nullptr;  // null when no keys were stored when the dialog opened
  QPushButton* save_button = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* _build_explanation();
  QWidget* _build_entry_area();

  std::function<void()> on_done_;
  int wheel_remainder_ = 0;  // partial steps of high-resolution wheels and touchpads
};

}  // namespace app
