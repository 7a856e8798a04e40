#pragma once

// How a transport's own thread waits for what the stack thread reports (connected, data, an
// error): the handler bumps a counter and wakes the waiter; the waiter re-checks its condition
// after every wake, up to a deadline. The condition is checked outside this lock, so a waiter
// may take the stack mutex there while the stack thread (which holds the stack mutex when it
// calls the handler) can always take this lock: the order is stack mutex, then this lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmar_lwip {

class stack_event_wait {
 public:
  // Called by the handler (stack thread, stack mutex held).
  void notify() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_events;
    }
    m_changed.notify_all();
  }

  // Checks done() (without this lock held), then waits for an event and checks again, until
  // done() holds or timeout_ms have passed. Answers done()'s last result.
  template <typename Done>
  bool wait_for(int timeout_ms, Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        seen = m_events;
      }
      if (done()) return true;
      std::unique_lock<std::mutex> lock(m_lock);
      if (!m_changed.wait_until(lock, deadline, [&] { return m_events != seen; })) {
        lock.unlock();
        return done();
      }
    }
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint64_t m_events = 0;
};

}  // namespace velmar_lwip
