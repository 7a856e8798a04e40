#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace VBase {

// The stand-in for an auto-reset event that cannot lose a wake-up: a waiter notes the
// generation before it checks its own state, then waits for the generation to move on. A
// signal given before the note (one that belongs to an earlier state) never ends a later wait.
class CThreadSignal {
 public:
  uint64_t Generation() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_generation;
  }
  void Signal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_condition.notify_all();
  }
  // True when the generation moved past seen within the time.
  bool WaitPast(uint64_t seen, uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_condition.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [&] { return m_generation != seen; });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_condition;
  uint64_t m_generation = 0;
};

}  // namespace VBase
