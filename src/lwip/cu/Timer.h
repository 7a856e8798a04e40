#pragma once

// The stack's clock, its millisecond timers and the process-wide timer manager that the stack
// thread drives: each update runs at most ten due timers, then polls the sockets once.

#include <cstdint>
#include <mutex>

#include "base/system/CriticalSection.h"
#include "lwip/cu/ListNode.h"

namespace velmar {

// The stack mutex: one process-wide recursive lock under which every stack structure is used.
using cmn_mutex = std::recursive_mutex;

// Seconds and microseconds of the wall clock (the base library's clock source, so tests move
// the stack's time with it). Always answers 0.
int cmn_gettimeofday(int32_t* seconds, uint32_t* microseconds);
// Milliseconds and microseconds since the Unix epoch from cmn_gettimeofday.
int64_t cmn_now_ms();
int64_t cmn_now_us();

// Expiry comparison on the 32-bit millisecond clock: the signed difference a - b, so that
// values on both sides of the wrap keep their order.
inline int32_t cmn_time_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

class cmn_socket_poller_t;

// A one-shot millisecond timer. Linked in the manager's list means armed; destroying it
// disarms it. Subclasses forward on_timer to their owner.
class cmn_timer : public TLISTNODE {
 public:
  cmn_timer(const char* file, int line) : m_file(file), m_line(line) {}
  ~cmn_timer() override = default;
  virtual void on_timer() = 0;

  void set_interval(uint32_t interval_ms) { m_interval = interval_ms; }
  uint32_t interval() const { return m_interval; }
  uint32_t expiry() const { return m_expiry; }
  bool armed() const { return !empty(); }
  const char* file() const { return m_file; }
  int line() const { return m_line; }

 private:
  friend class cmn_timer_new_i;
  const char* m_file;
  int m_line;
  uint32_t m_expiry = 0;
  uint32_t m_interval = 1;
};

class cmn_timer_manager {
 public:
  virtual ~cmn_timer_manager() = default;
};

class cmn_timer_new_i : public cmn_timer_manager {
 public:
  explicit cmn_timer_new_i(cmn_socket_poller_t* poller) : m_poller(poller) {}
  ~cmn_timer_new_i() override = default;

  virtual bool init(const void* config);
  // Arms (or re-arms from now) the timer: expiry = now + interval (interval 0 counts as 1).
  virtual void add_timer(cmn_timer* timer);
  virtual void del_timer(cmn_timer* timer);
  virtual void barrier();
  // Runs at most ten due timers, earliest first, inside mutex (may be null), then polls the
  // installed poller once for 1 ms. Answers whether a poller is installed.
  virtual bool update(bool wait, cmn_mutex* mutex);
  virtual void spare_a() {}
  virtual bool spare_b() { return false; }
  virtual bool set_poller(cmn_socket_poller_t* poller);
  virtual bool spare_c() { return true; }

  cmn_socket_poller_t* poller() const { return m_poller; }
  // Number of armed timers (walks the list).
  size_t armed_count();

 private:
  TLISTNODE m_timers;
  VBase::CCriticalSection m_lock;
  cmn_socket_poller_t* m_poller;
};

// The process-wide manager, created on first use with the global poller; never destroyed.
cmn_timer_new_i* GetTimeManager();

// How the TCP core reads the stack clock; the stack manager implements it.
class cmn_timer_callback {
 public:
  virtual void on_tick_delay(int ms) = 0;
  virtual uint32_t next_seq() = 0;
  virtual ~cmn_timer_callback() = default;
  virtual int64_t now_ms() = 0;
};

// Scoped guard over the given stack mutex; does nothing for null.
class cmn_mutex_guard {
 public:
  explicit cmn_mutex_guard(cmn_mutex* mutex) : m_mutex(mutex) {
    if (m_mutex != nullptr) m_mutex->lock();
  }
  ~cmn_mutex_guard() {
    if (m_mutex != nullptr) m_mutex->unlock();
  }
  cmn_mutex_guard(const cmn_mutex_guard&) = delete;
  cmn_mutex_guard& operator=(const cmn_mutex_guard&) = delete;

 private:
  cmn_mutex* m_mutex;
};

}  // namespace velmar

// Scoped guard over a critical section, entered only when the flag is set.
class scope_lock {
 public:
  explicit scope_lock(VBase::CCriticalSection* section, bool lock = true)
      : m_section(section), m_locked(lock && section != nullptr) {
    if (m_locked) m_section->Lock();
  }
  ~scope_lock() {
    if (m_locked) m_section->Unlock();
  }
  scope_lock(const scope_lock&) = delete;
  scope_lock& operator=(const scope_lock&) = delete;

 private:
  VBase::CCriticalSection* m_section;
  bool m_locked;
};
