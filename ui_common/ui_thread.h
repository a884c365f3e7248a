#pragma once
// Hand-back from worker threads to the UI thread, and the guard every event handler runs in.
//
//   QPointer<QObject> self(this);                      // taken on the UI thread
//   std::thread([self, code] {
//     auto result = slow_work(code);
//     post_to_ui(self, [self, result] { static_cast<MyTab*>(self.data())->_work_done(result); });
//   }).detach();
//
// The call is queued (zero delay) and runs only if the owner still exists when the UI thread
// gets to it: a result for a closed window is dropped. An exception from fn is caught and
// written to standard error; it never reaches the event loop, and the window keeps running.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>

namespace app {

// Runs fn; an escaping exception is reported on standard error and swallowed, so that one
// failing handler or callback is abandoned without taking the window down.
template <class F>
void run_guarded(const char* where, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "처리 중 오류(%s): %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "처리 중 오류(%s): 알 수 없는 오류\n", where);
  }
}

// Wraps a slot so that it runs guarded: connect(button, &QPushButton::clicked, this, guarded("…", [this] {…})).
template <class F>
auto guarded(const char* where, F fn) {
  return [where, fn = std::move(fn)](auto&&... args) mutable {
    run_guarded(where, [&] {
      if constexpr (std::is_invocable_v<F&, decltype(args)...>)
        fn(std::forward<decltype(args)>(args)...);
      else
        fn();  // a handler that ignores the signal's arguments (e.g. clicked(bool))
    });
  };
}

// Schedules fn on the UI thread guarded by owner (see above). Safe to call from any thread;
// take the QPointer on the UI thread while the owner is certainly alive.
template <class T, class F>
void post_to_ui(const QPointer<T>& owner, F fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;           // no event loop any more: nobody could receive it
  QPointer<T> guard = owner;  // a copy shares the weak reference; no raw pointer is read here
  QMetaObject::invokeMethod(
      app,
      [guard, fn = std::move(fn)]() mutable {
        if (guard) run_guarded("post_to_ui", fn);
      },
      Qt::QueuedConnection);
}

// For a caller on the UI thread, or one that knows owner outlives this call.
template <class F>
void post_to_ui(QObject* owner, F fn) {
  post_to_ui(QPointer<QObject>(owner), std::move(fn));
}

}  // namespace app
