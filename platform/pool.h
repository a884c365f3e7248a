#pragma once
// A small thread pool for batch work (the overseas ETF ranking, the screening run).
//
// - Tasks start in submission order, at most `threads` at a time.
// - Their outcomes come back through next() in the order they finish, each with the number it was
//   submitted under; a task that throws gives an outcome holding the exception.
// - cancel() drops the tasks that have not started yet; they never run and give no outcome.
//   Running tasks are never interrupted: the destructor cancels what has not started and waits
//   for the running ones.
//
//   pool::Pool<int> p(15);
//   for (auto& c : candidates) p.submit([c] { return work(c); });
//   while (auto o = p.next()) { if (o->ok()) use(o->value()); }
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace pool {

// Worker threads that run jobs in the order they were posted.
class Workers {
 public:
  explicit Workers(std::size_t threads);  // at least one thread
  ~Workers();                             // drops jobs not started, waits for running ones
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  std::size_t size() const { return threads_.size(); }
  void post(std::function<void()> job);
  // Drops every job not started yet; returns how many were dropped.
  std::size_t cancel_pending();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

template <class R>
struct Outcome {
  std::size_t index = 0;  // 0 for the first task submitted, 1 for the next, ...
  std::optional<R> result;
  std::exception_ptr error;

  bool ok() const { return !error; }
  // The task's result; rethrows the task's exception.
  R& value() {
    if (error) std::rethrow_exception(error);
    return *result;
  }
};

template <class R>
class Pool {
  static_assert(!std::is_void_v<R> && !std::is_reference_v<R>, "tasks return a value");

 public:
  explicit Pool(std::size_t threads) : state_(std::make_shared<State>()), workers_(threads) {}
  ~Pool() { cancel(); }  // then workers_ waits for the running tasks
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::size_t threads() const { return workers_.size(); }

  // Queues a task; returns its index.
  std::size_t submit(std::function<R()> task) {
    std::size_t index;
    {
      std::lock_guard lock(state_->mutex);
      index = state_->submitted++;
      ++state_->outstanding;
    }
    workers_.post([state = state_, index, task = std::move(task)] {
      Outcome<R> o;
      o.index = index;
      try {
        o.result.emplace(task());
      } catch (...) {
        o.error = std::current_exception();
      }
      {
        std::lock_guard lock(state->mutex);
        state->done.push_back(std::move(o));
      }
      state->ready.notify_all();
    });
    return index;
  }

  // The next outcome in order of finishing; waits while a task is still running or queued.
  // Nothing once every submitted task has been taken or cancelled.
  std::optional<Outcome<R>> next() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->done.empty() || state_->outstanding == 0; });
    if (state_->done.empty()) return std::nullopt;
    Outcome<R> o = std::move(state_->done.front());
    state_->done.pop_front();
    --state_->outstanding;
    return o;
  }

  // Drops the tasks not started yet; returns how many. Outcomes of finished or running tasks
  // still come from next().
  std::size_t cancel() {
    // Holding the state lock while dropping keeps next() from seeing a count that still includes
    // jobs about to vanish.
    std::lock_guard lock(state_->mutex);
    const std::size_t dropped = workers_.cancel_pending();
    state_->outstanding -= dropped;
    state_->ready.notify_all();
    return dropped;
  }

  // Tasks submitted whose outcome has not been taken by next() (and that were not cancelled).
  std::size_t outstanding() const {
    std::lock_guard lock(state_->mutex);
    return state_->outstanding;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<Outcome<R>> done;
    std::size_t submitted = 0;
    std::size_t outstanding = 0;
  };

  std::shared_ptr<State> state_;
  Workers workers_;  // last: destroyed (joined) first, while the state is still alive
};

}  // namespace pool
