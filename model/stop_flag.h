#pragma once
// A one-shot stop flag shared by the thread that asks a run to stop (sets it) and the run
// (tests it between its steps).
#include <atomic>

namespace core {

class StopFlag {
 public:
  void set() { set_.store(true, std::memory_order_release); }
  bool is_set() const { return set_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> set_{false};
};

}  // namespace core
