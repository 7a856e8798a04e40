#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace test_support {

// A deadline that measures progress rather than a total: it runs out only when the figure it
// is shown (messages received, bytes taken, any count that grows while the work advances) has
// stayed the same for the idle time. A bulk transfer on a loaded machine or under a sanitizer
// takes as long as it needs, and a stalled one still ends within the idle time.
class ProgressDeadline {
 public:
  explicit ProgressDeadline(std::chrono::milliseconds idle)
      : m_idle(idle), m_last(std::chrono::steady_clock::now()) {}

  // Notes the figure now; false once it has not changed for the idle time.
  bool Alive(uint64_t progress) {
    const auto now = std::chrono::steady_clock::now();
    if (!m_seen || progress != m_progress) {
      m_seen = true;
      m_progress = progress;
      m_last = now;
      return true;
    }
    return now - m_last <= m_idle;
  }

 private:
  std::chrono::milliseconds m_idle;
  std::chrono::steady_clock::time_point m_last;
  uint64_t m_progress = 0;
  bool m_seen = false;
};

// Runs step() until done() holds; false when progress() stood still for the idle time first.
inline bool StepWhileProgressing(const std::function<void()>& step,
                                 const std::function<bool()>& done,
                                 const std::function<uint64_t()>& progress,
                                 std::chrono::milliseconds idle) {
  ProgressDeadline deadline(idle);
  while (!done()) {
    if (!deadline.Alive(progress())) return false;
    step();
  }
  return true;
}

}  // namespace test_support
