// post_to_ui and run_async: a worker's result or failure reaches the UI thread, is dropped for
// a closed owner (whose work is asked to stop), and an error inside a hand-back does not escape.
#include "ui_common/ui_thread.h"

#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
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
      ui::post_to_ui(guard, [&ran_on, &value] {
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
    std::thread([guard, &ran] { ui::post_to_ui(guard, [&ran] { ran = true; }); }).join();
    delete owner;
    // A later marker proves the queue was processed past the dropped call.
    bool marker = false;
    QObject other;
    ui::post_to_ui(&other, [&marker] { marker = true; });
    QTRY_VERIFY(marker);
    QVERIFY(!ran);
  }

  void error_inside_the_callback_is_contained() {
    QObject owner;
    bool after = false;
    ui::post_to_ui(&owner, [] { throw std::runtime_error("콜백 오류"); });
    ui::post_to_ui(&owner, [&after] { after = true; });
    QTRY_VERIFY(after);
  }

  void run_async_hands_back_the_result_or_the_failure_on_the_ui_thread() {
    QObject owner;
    std::thread::id worker, done_on;
    std::optional<int> value;
    ui::run_async(
        &owner,
        [&worker] {
          worker = std::this_thread::get_id();
          return 42;
        },
        [&](int v) {
          done_on = std::this_thread::get_id();
          value = v;
        },
        [](const std::string&) { QFAIL("no failure expected"); });
    QTRY_VERIFY(value.has_value());
    QCOMPARE(*value, 42);
    QCOMPARE(done_on, std::this_thread::get_id());
    QVERIFY(worker != std::this_thread::get_id());

    struct Case {
      std::function<int()> work;
      std::string error;
    } cases[] = {
        {[]() -> int { throw std::runtime_error("조회 실패"); }, "조회 실패"},
        {[]() -> int { throw 7; }, "알 수 없는 오류"},
    };
    for (auto& c : cases) {
      std::optional<std::string> error;
      ui::run_async(
          &owner, c.work, [](int) { QFAIL("no result expected"); }, [&error](const std::string& e) { error = e; });
      QTRY_VERIFY(error.has_value());
      QCOMPARE(*error, c.error);
    }

    bool void_done = false;
    ui::run_async(
        &owner, [] {}, [&void_done] { void_done = true; }, [](const std::string&) {});
    QTRY_VERIFY(void_done);
  }

  void run_async_stops_the_work_and_drops_its_result_when_the_owner_goes() {
    auto* owner = new QObject;
    std::mutex m;
    std::condition_variable cv;
    bool started = false, saw_stop = false, finished = false;
    bool handed_back = false;
    auto stop = ui::run_async(
        owner,
        [&](const core::StopFlag& flag) {
          std::unique_lock lock(m);
          started = true;
          cv.notify_all();
          // Bounded, so that a flag never set fails the test instead of hanging it.
          saw_stop = cv.wait_for(lock, std::chrono::seconds(10), [&] { return flag.is_set(); });
          finished = true;
          cv.notify_all();
          return 1;
        },
        [&handed_back](int) { handed_back = true; }, [&handed_back](const std::string&) { handed_back = true; });
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return started; });
    }
    QVERIFY(!stop->is_set());
    delete owner;  // the window closes while its work runs
    {
      std::unique_lock lock(m);
      cv.notify_all();  // the worker waits for the flag under this lock
      cv.wait(lock, [&] { return finished; });
    }
    QVERIFY(stop->is_set());
    QVERIFY(saw_stop);
    bool marker = false;
    QObject other;
    ui::post_to_ui(&other, [&marker] { marker = true; });
    QTRY_VERIFY(marker);
    QVERIFY(!handed_back);
  }
};

RAON_UI_TEST(UiThreadTest);

#include "ui_thread_test.moc"
