// Runs every registered screen test class (Qt Test), offscreen unless told otherwise. Each class
// starts from the global state the one before it started from (tests/support/global_state.h).
#include <QtTest>
#include <memory>
#include <string>

#include "app/app_settings.h"
#include "app/raon_application.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/support/global_state.h"
#include "ui_common/ui_style.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  app::RaonApplication qapp(argc, argv);
  ui::apply_app_style(qapp);
  const std::string reset_code = app::password_reset_code();
  int failed = 0;
  for (const auto& make : uitest::registry()) {
    const auto saved = testsupport::GlobalState::capture();
    {
      std::unique_ptr<QObject> test(make());
      failed += QTest::qExec(test.get(), argc, argv);
    }
    saved.restore();
    app::set_password_reset_code(reset_code);
  }
  return failed == 0 ? 0 : 1;
}
