/*
 * Runs each event delivery inside ui::run_guarded; handled stays false when an error cuts the
 * delivery short.
 */
#include "app/raon_application.h"

#include <QEvent>

#include "ui_common/ui_thread.h"

namespace app {

bool RaonApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  ui::run_guarded("이벤트 처리", [&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace app
