// The batch pool: start order, the cap on running tasks, outcomes in order of finishing,
// exceptions, cancelling tasks not started and waiting for running ones.
#include "platform/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A one-way switch tasks can wait on.
class Gate {
 public:
  // The flag changes under the mutex, so a waiter between checking it and going to sleep cannot
  // miss the change. The notification follows the unlock, so woken threads find the mutex free.
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // The predicate is checked before sleeping, so a wait that begins after open() returns at once.
  // Nothing sets the flag back, and one open() releases current and later waiters.
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts tasks that have started and lets a test wait until a number is reached.
class Counter {
 public:
  void add() {
    {
      std::lock_guard lock(m_);
      ++n_;
    }
    cv_.notify_all();
  }
  // Compares with >= because further tasks may start before the waiter wakes; an exact match could
  // be passed and then never seen.
  void wait_for(int n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return n_ >= n; });
  }
  int value() {
    std::lock_guard lock(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

TEST(Pool, OneThreadRunsTasksInSubmissionOrder) {
  std::vector<int> order;
  std::mutex m;
  // Declared after order and m, which the tasks capture by reference, so the pool is destroyed
  // before them.
  pool::Pool<int> p(1);
  for (int i = 0; i < 20; ++i)
    p.submit([&, i] {
      std::lock_guard lock(m);
      order.push_back(i);
      return i * i;
    });
  std::vector<size_t> indices;
  while (auto o = p.next()) {
    // An outcome carries the submission index of its task, so task 7 must arrive with index 7 and
    // value 49.
    EXPECT_EQ(o->value(), static_cast<int>(o->index * o->index));
    indices.push_back(o->index);
  }
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(indices.size(), 20u);
  EXPECT_EQ(p.outstanding(), 0u);
  EXPECT_FALSE(p.next().has_value());  // nothing left: returns at once
}

TEST(Pool, NeverRunsMoreTasksThanThreadsAndStartsThemInOrder) {
  constexpr int THREADS = 3, TASKS = 12;
  std::atomic<int> running{0}, peak{0};
  std::mutex m;
  std::vector<int> started;
  Counter entered;
  Gate release;
  pool::Pool<int> p(THREADS);
  for (int i = 0; i < TASKS; ++i)
    p.submit([&, i] {
      const int now = ++running;
      int seen = peak.load();
      // Raises peak to now without losing a higher value from another thread. A failed exchange
      // reloads seen, so the loop ends once peak is at least now: with now 3 and seen 2 it
      // retries, with seen 3 it stops.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(m);
        started.push_back(i);
      }
      // Counted after the push_back, so once wait_for(THREADS) returns the list already holds
      // three entries.
      entered.add();
      release.wait();
      --running;
      return i;
    });
  entered.wait_for(THREADS);  // the first three are running and held
  {
    std::lock_guard lock(m);
    EXPECT_EQ(static_cast<int>(started.size()), THREADS);
    // Only membership is checked, not order: tasks 0, 1 and 2 start on different threads and may
    // reach the push_back in any order.
    for (int i : started) EXPECT_LT(i, THREADS) << "a later task started before an earlier one";
  }
  // Has to come before the draining loop, since next() would otherwise wait for tasks that are all
  // held at the gate.
  release.open();
  int n = 0;
  while (p.next()) ++n;
  EXPECT_EQ(n, TASKS);
  EXPECT_EQ(peak.load(), THREADS);
}

TEST(Pool, OutcomesComeInOrderOfFinishing) {
  Gate first_may_end;
  // Two threads are needed: with one, the first task would sit at the gate and the second could
  // never run, so next() would block.
  pool::Pool<std::string> p(2);
  p.submit([&] {
    first_may_end.wait();
    return std::string("slow");
  });
  p.submit([] { return std::string("fast"); });
  auto a = p.next();  // only the second can finish before the first is released
  ASSERT_TRUE(a);
  EXPECT_EQ(a->index, 1u);
  EXPECT_EQ(a->value(), "fast");
  first_may_end.open();
  auto b = p.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->index, 0u);
  EXPECT_EQ(b->value(), "slow");
}

// Of the indices 0 to 7, the multiples of three (0, 3 and 6) throw, which gives 3 failures and 5
// results. The exception is stored in the outcome and value() throws it again in the calling
// thread.
TEST(Pool, AThrowingTaskGivesAnOutcomeWithItsErrorAndTheOthersGoOn) {
  pool::Pool<int> p(4);
  for (int i = 0; i < 8; ++i)
    p.submit([i]() -> int {
      if (i % 3 == 0) throw std::runtime_error("실패 " + std::to_string(i));
      return i;
    });
  int ok = 0, failed = 0;
  while (auto o = p.next()) {
    if (o->ok()) {
      ++ok;
      EXPECT_EQ(o->value(), static_cast<int>(o->index));
    } else {
      ++failed;
      EXPECT_EQ(o->index % 3, 0u);
      EXPECT_THROW(o->value(), std::runtime_error);
    }
  }
  EXPECT_EQ(ok, 5);
  EXPECT_EQ(failed, 3);
}

TEST(Pool, CancelDropsTasksNotStartedAndKeepsTheRunningOnes) {
  Counter entered, ran;
  Gate release;
  pool::Pool<int> p(2);
  for (int i = 0; i < 10; ++i)
    p.submit([&, i] {
      entered.add();
      release.wait();
      ran.add();
      return i;
    });
  // Both threads are now held at the gate, so exactly 10 - 2 = 8 tasks are still queued when
  // cancel() is called.
  entered.wait_for(2);
  EXPECT_EQ(p.cancel(), 8u);
  release.open();
  std::vector<size_t> got;
  while (auto o = p.next()) got.push_back(o->index);
  // Cancelled tasks produce no outcome, so next() runs dry after the two that were running.
  ASSERT_EQ(got.size(), 2u);
  for (size_t i : got) EXPECT_LT(i, 2u);
  EXPECT_EQ(ran.value(), 2);
  EXPECT_EQ(p.cancel(), 0u);
}

TEST(Pool, DestructionWaitsForRunningTasks) {
  Counter entered;
  Gate release;
  std::atomic<int> finished{0}, started{0};
  // Lives outside the pool's block because it must open the gate while the pool's destructor may
  // be waiting. It is joined only after the pool is gone.
  std::thread releaser;
  {
    pool::Pool<int> p(2);
    for (int i = 0; i < 6; ++i)
      p.submit([&, i] {
        ++started;
        entered.add();
        release.wait();
        ++finished;
        return i;
      });
    entered.wait_for(2);
    // Released from outside, possibly while the destructor already waits.
    releaser = std::thread([&] { release.open(); });
  }
  // Every task that started had ended when the pool was gone.
  EXPECT_EQ(finished.load(), started.load());
  // Between two and six tasks may start, depending on how the release falls against the
  // destructor. Only the two waited for above are certain, so the other check compares finished
  // with started and not with a fixed number.
  EXPECT_GE(started.load(), 2);
  releaser.join();
}

TEST(Pool, ManySmallTasksAllArrive) {
  pool::Pool<long> p(15);
  constexpr long N = 2000;
  for (long i = 0; i < N; ++i) p.submit([i] { return i; });
  long sum = 0, count = 0;
  while (auto o = p.next()) {
    sum += o->value();
    ++count;
  }
  // Outcomes arrive in no fixed order, so totals are compared. The count alone would accept one
  // task delivered twice in place of another; the sum, 2000 * 1999 / 2 = 1999000, would not.
  EXPECT_EQ(count, N);
  EXPECT_EQ(sum, N * (N - 1) / 2);
}

}  // namespace
