#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/system/www/WWWTask.h"

namespace www_test {

// Keeps every listener call; tests wait for calls with a deadline. An optional hook runs inside
// the call, after it was recorded.
class RecordingListener : public VBase::DataTask::Listener {
 public:
  struct Call {
    VBase::DataTask* task;
    int32_t error;
    int32_t httpStatus;
    bool hasData;
    std::string body;
    uint64_t length;
    std::thread::id thread;
  };

  void OnDataTaskFinished(VBase::DataTask* task, int32_t error, int32_t httpStatus,
                          const char* data, uint64_t length) override {
    Call call{task,
              error,
              httpStatus,
              data != nullptr,
              data != nullptr ? std::string(data, length) : "",
              length,
              std::this_thread::get_id()};
    std::function<void(VBase::DataTask*)> hook;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back(call);
      hook = m_hook;
    }
    m_changed.notify_all();
    if (hook) hook(task);
  }

  void SetHook(std::function<void(VBase::DataTask*)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
  }

  // True when at least count calls arrived before the deadline.
  bool WaitForCalls(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= count; });
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Call> m_calls;
  std::function<void(VBase::DataTask*)> m_hook;
};

// A gate that a listener waits at until the test opens it (or the deadline passes).
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
    }
    m_changed.notify_all();
  }
  bool WaitOpen(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

}  // namespace www_test
