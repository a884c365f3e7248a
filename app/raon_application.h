#pragma once
// The program's QApplication: an error escaping one event handler abandons that handler (as
// the window toolkit's own callbacks do) instead of unwinding through the event loop.
#include <QApplication>

namespace app {

class RaonApplication : public QApplication {
 public:
  RaonApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace app
