#pragma once
// Work off the UI thread, the hand-back to it, and the guard every event handler runs in.
//
//   run_async(this, [code] { return slow_work(code); },                 // on a worker thread
//             [this](Result r) { _work_done(r); },                      // on the UI thread
//             [this](const std::string& error) { _work_failed(error); });
//
// A hand-back is queued (zero delay) and runs only if the owner still exists when the UI thread
// gets to it: a result for a closed window is dropped. An exception from a hand-back is caught
// and written to standard error; it never reaches the event loop, and the window keeps running.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "model/stop_flag.h"

namespace ui {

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

// Runs work on a worker thread that never blocks exit, then on_done(result) (on_done() for work
// returning nothing) or on_failed(text of the exception; "알 수 없는 오류" for one that is not a
// std::exception) on the UI thread, guarded by owner as post_to_ui is: the hand-backs may use
// owner directly. work may take the returned flag (const core::StopFlag&), which is set when
// owner is destroyed, and stop early. Call on the UI thread.
template <class Owner, class Work, class Done, class Failed>
std::shared_ptr<core::StopFlag> run_async(Owner* owner, Work work, Done on_done, Failed on_failed) {
  auto stop = std::make_shared<core::StopFlag>();
  QObject::connect(owner, &QObject::destroyed, [stop] { stop->set(); });
  QPointer<Owner> self(owner);
  std::thread([self, stop, work = std::move(work), on_done = std::move(on_done),
               on_failed = std::move(on_failed)]() mutable {
    auto call = [&]() -> decltype(auto) {
      if constexpr (std::is_invocable_v<Work&, const core::StopFlag&>)
        return work(static_cast<const core::StopFlag&>(*stop));
      else
        return work();
    };
    try {
      using R = decltype(call());
      if constexpr (std::is_void_v<R>) {
        call();
        post_to_ui(self, std::move(on_done));
      } else {
        R result = call();
        post_to_ui(self, [on_done = std::move(on_done), result = std::move(result)]() mutable {
          on_done(std::move(result));
        });
      }
    } catch (const std::exception& e) {
      post_to_ui(self, [on_failed = std::move(on_failed), error = std::string(e.what())]() mutable { on_failed(error); });
    } catch (...) {
      post_to_ui(self, [on_failed = std::move(on_failed)]() mutable { on_failed(std::string("알 수 없는 오류")); });
    }
  }).detach();
  return stop;
}

}  // namespace ui
