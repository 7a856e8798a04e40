#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/system/CriticalSection.h"

namespace VBaseTest {

// Generous limits: a wait for something that must happen, and the window in which something
// that must not happen is given its chance.
constexpr std::chrono::milliseconds kMustHappen{10000};
constexpr std::chrono::milliseconds kMustNotHappen{150};

// A thread that tries to enter a section and reports when it got in. It leaves the section
// again as soon as it entered.
class LockProbe {
 public:
  explicit LockProbe(VBase::CCriticalSection* section) : m_state(std::make_shared<State>()) {
    std::shared_ptr<State> state = m_state;
    m_thread = std::thread([state, section] {
      section->Lock();
      section->Unlock();
      std::lock_guard<std::mutex> guard(state->mutex);
      state->entered = true;
      state->changed.notify_all();
    });
  }

  // Joins once the probe got in. A probe still stuck after the generous limit means the test
  // has failed already; it is left behind so that the suite reports instead of hanging.
  ~LockProbe() {
    if (EnteredWithin(kMustHappen)) {
      m_thread.join();
    } else {
      m_thread.detach();
    }
  }

  bool EnteredWithin(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, limit, [this] { return m_state->entered; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
  };
  std::shared_ptr<State> m_state;
  std::thread m_thread;
};

}  // namespace VBaseTest
