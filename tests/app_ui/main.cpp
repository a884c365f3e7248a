// Runs every registered screen test class (Qt Test), offscreen unless told otherwise.
#include <QtTest>
#include <memory>

#include "app/raon_application.h"
#include "tests/app_ui/ui_test_support.h"
#include "ui_common/ui_style.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  app::RaonApplication qapp(argc, argv);
  ui::apply_app_style(qapp);
  int failed = 0;
  for (const auto& make : uitest::registry()) {
    std::unique_ptr<QObject> test(make());
    failed += QTest::qExec(test.get(), argc, argv);
  }
  return failed == 0 ? 0 : 1;
}
