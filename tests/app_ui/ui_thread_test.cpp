// post_to_ui: a worker's result reaches the UI thread, is dropped for a closed owner, and an
// error inside it does not escape.
#include "ui_common/ui_thread.h"

#include <QtTest>
#include <atomic>
#include <thread>

#include "tests/app_ui/ui_test_support.h"

class UiThreadTest : public QObject {
  Q_OBJECT

 private slots:
  void result_arrives_on_the_ui_thread() {
    QObject owner;
    QPointer<QObject> guard(&owner);
    std::thread::id ran_on;
    int value = 0;
    std::thread([guard, &ran_on, &value] {
      app::post_to_ui(guard, [&ran_on, &value] {
        ran_on = std::this_thread::get_id();
        value = 42;
      });
    }).join();
    QCOMPARE(value, 0);  // queued, not run on the worker
    QTRY_COMPARE(value, 42);
    QCOMPARE(ran_on, std::this_thread::get_id());
  }

  void result_for_a_closed_owner_is_dropped() {
    auto* owner = new QObject;
    QPointer<QObject> guard(owner);
    bool ran = false;
    std::thread([guard, &ran] { app::post_to_ui(guard, [&ran] { ran = true; }); }).join();
    delete owner;
    // A later marker proves the queue was processed past the dropped call.
    bool marker = false;
    QObject other;
    app::post_to_ui(&other, [&marker] { marker = true; });
    QTRY_VERIFY(marker);
    QVERIFY(!ran);
  }

  void error_inside_the_callback_is_contained() {
    QObject owner;
    bool after = false;
    app::post_to_ui(&owner, [] { throw std::runtime_error("콜백 오류"); });
    app::post_to_ui(&owner, [&after] { after = true; });
    QTRY_VERIFY(after);
  }
};

RAON_UI_TEST(UiThreadTest);

#include "ui_thread_test.moc"
