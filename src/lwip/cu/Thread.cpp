/*
 * Runs a worker's turns on a standard thread and reports failures as result codes instead of
 * exceptions. start raises both flags and creates the thread; entry repeats the worker's run until
 * m_run drops, then clears m_in_loop. stop drops m_run, polls m_in_loop every 20 ms and joins, so
 * it can take as long as the current turn.
 */
#include "lwip/cu/Thread.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/storage/log/Log.h"

int cu_pthread_create(cu_thread_record* record, const cu_thread_attr* attr, cu_thread_entry entry,
                      void* argument) {
  try {
    auto thread = std::make_unique<std::thread>([entry, argument] { entry(argument); });
    // Must be read before detach, after which the thread object has no id.
    record->id = thread->get_id();
    if (attr != nullptr && attr->detached) {
      thread->detach();
      record->handle.reset();
    } else {
      record->handle = std::move(thread);
    }
    return cu_thread_ok;
  } catch (const std::system_error&) {
    return cu_thread_create_failed;
  }
}

int cu_pthread_join(cu_thread_record* record, int* exit_code) {
  if (!record->handle) return cu_thread_no_handle;
  try {
    // A thread joining itself fails here, and the handle is kept.
    record->handle->join();
  } catch (const std::system_error&) {
    return cu_thread_wait_failed;
  }
  record->handle.reset();
  if (exit_code != nullptr) *exit_code = 0;
  return cu_thread_ok;
}

cu_thread_imp::~cu_thread_imp() {
  VLOG_INFO("Destory thread");
  stop();
}

int cu_thread_imp::entry(void* self) {
  auto* imp = static_cast<cu_thread_imp*>(self);
  while (imp->m_run.load()) {
    imp->m_in_loop.store(true);
    imp->m_worker->run();
  }
  imp->m_in_loop.store(false);
  return 0;
}

// Call stop before starting again: replacing a handle that is still joinable terminates the
// process.
bool cu_thread_imp::start() {
  m_run.store(true);
  // in loop is set before the thread exists so that a stop right after start waits for the
  // thread's first turn instead of missing it.
  m_in_loop.store(true);
  int code = cu_pthread_create(&m_thread, nullptr, &cu_thread_imp::entry, this);
  if (code != cu_thread_ok) {
    m_run.store(false);
    m_in_loop.store(false);
    VLOG_ERROR("Failed to create thread [%d] errno[%d]", code, errno);
    return false;
  }
  m_joinable = true;
  return true;
}

int cu_thread_imp::stop() {
  m_run.store(false);
  VLOG_INFO("Wainting for thread");
  while (m_in_loop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (m_joinable) {
    VLOG_INFO("Calling pthread Join");
    cu_pthread_join(&m_thread, nullptr);
    m_joinable = false;
    VLOG_INFO("Pthread Join done");
  }
  VLOG_INFO("Stop thread exited");
  return 1;
}

namespace velmar {

// Division drops the rest: 2500 sleeps 2 ms.
void cu_usleep(uint32_t microseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(microseconds / 1000));
}

}  // namespace velmar
