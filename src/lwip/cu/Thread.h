#pragma once

// The thread object of the stack: runs a worker's loop body until told to stop, over a thin
// layer of thread calls with the stack's result codes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// One turn of a thread's loop.
class cu_thread_worker {
 public:
  virtual void run() = 0;
  virtual ~cu_thread_worker() = default;
};

// Result codes of the thread layer.
enum : int {
  cu_thread_ok = 0,
  cu_thread_create_failed = 11,
  cu_thread_no_handle = 22,
  cu_thread_wait_failed = 36,
};

struct cu_thread_attr {
  const void* security = nullptr;
  size_t stack_size = 0;
  unsigned creation_flags = 0;
  bool detached = false;
};

struct cu_thread_record {
  std::unique_ptr<std::thread> handle;  // null when none (never created, detached, or joined)
  std::thread::id id;
};

using cu_thread_entry = int (*)(void* argument);

// Starts entry(argument) on a new thread. 0, or cu_thread_create_failed. A detached thread
// keeps no handle in the record.
int cu_pthread_create(cu_thread_record* record, const cu_thread_attr* attr, cu_thread_entry entry,
                      void* argument);
// Waits for the thread; 0, cu_thread_no_handle without a handle, cu_thread_wait_failed when
// waiting fails. The exit code is not kept by the standard thread, so *exit_code gets 0.
int cu_pthread_join(cu_thread_record* record, int* exit_code);

class cu_thread_imp {
 public:
  explicit cu_thread_imp(cu_thread_worker* worker) : m_worker(worker) {}
  ~cu_thread_imp();
  bool start();
  // Stops the loop after the current turn and joins. Never from the thread itself.
  int stop();
  bool in_loop() const { return m_in_loop.load(); }

 private:
  static int entry(void* self);

  cu_thread_worker* m_worker;
  cu_thread_record m_thread;
  std::atomic<bool> m_in_loop{false};
  std::atomic<bool> m_run{false};
  bool m_joinable = false;
};

class cu_thread {
 public:
  explicit cu_thread(cu_thread_worker* worker) : m_imp(new cu_thread_imp(worker)) {}
  virtual ~cu_thread() = default;
  bool start() { return m_imp->start(); }
  int stop() { return m_imp->stop(); }
  bool is_running() const { return m_imp->in_loop(); }

 private:
  std::unique_ptr<cu_thread_imp> m_imp;
};

namespace velmar {
// Sleeps microseconds / 1000 milliseconds (below 1000 µs: no sleep).
void cu_usleep(uint32_t microseconds);
}  // namespace velmar
