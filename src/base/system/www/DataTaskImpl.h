#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/system/CriticalSection.h"
#include "base/system/www/WWWTaskBase.h"

namespace VBase {

// The data task: one request at a time, each on a worker thread of its own that performs the
// request and then calls the listener (with the task's lock held) before it ends.
//
// The worker and the task share the lock, the listener, the running flag and an abort flag, so
// that the worker never touches the task itself after it has started. Destroying the task
// clears the listener (waiting for a listener call under way), tells the worker to stop and
// joins it; a task destroyed from inside its own listener leaves its worker to finish alone.
class DataTaskImpl : public WWWTaskBase, public DataTask {
 public:
  explicit DataTaskImpl(const char* url);
  ~DataTaskImpl() override;

  uintptr_t Get() override;
  uintptr_t Post(const char* data, int64_t length) override;
  void SetListener(Listener* listener) override;
  void RemoveListener() override;
  void Reset() override;

 private:
  // Lock order: lock, then stateMutex. The running flag has a mutex of its own that is never
  // held during a listener call, so that Get and Post from other threads never wait for a
  // listener (which may itself wait for a lock of the caller's): they are refused at once.
  struct Shared {
    CCriticalSection lock;
    Listener* listener = nullptr;  // guarded by lock
    std::mutex stateMutex;
    bool running = false;  // guarded by stateMutex; the worker clears it holding lock too
    std::atomic<bool> abort{false};
  };

  // The request as it stood when Get or Post was called.
  struct Request {
    std::string url;
    HeaderMap headers;
    bool post = false;
    std::string body;
  };

  uintptr_t Start(const char* function, Request request);
  static void OnThreadProc(std::shared_ptr<Shared> shared, DataTask* task, Request request);
  static void NotifyFinished(Shared* shared, DataTask* task, int32_t error, int32_t httpStatus,
                             const std::string& body);

  std::shared_ptr<Shared> m_shared;
  // The latest worker; joined before the next one starts and when the task is destroyed.
  std::thread m_worker;
};

}  // namespace VBase
