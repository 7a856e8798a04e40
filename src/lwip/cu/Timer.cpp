#include "lwip/cu/Timer.h"

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "lwip/cu/Socket.h"

namespace velmar {

int cmn_gettimeofday(int32_t* seconds, uint32_t* microseconds) {
  timespec now = VBase::ReadWallClock();
  if (seconds != nullptr) *seconds = static_cast<int32_t>(now.tv_sec);
  if (microseconds != nullptr) *microseconds = static_cast<uint32_t>(now.tv_nsec / 1000);
  return 0;
}

int64_t cmn_now_ms() {
  int32_t seconds = 0;
  uint32_t microseconds = 0;
  cmn_gettimeofday(&seconds, &microseconds);
  return static_cast<int64_t>(seconds) * 1000 + microseconds / 1000;
}

int64_t cmn_now_us() {
  int32_t seconds = 0;
  uint32_t microseconds = 0;
  cmn_gettimeofday(&seconds, &microseconds);
  return static_cast<int64_t>(seconds) * 1000000 + microseconds;
}

bool cmn_timer_new_i::init(const void*) { return true; }

void cmn_timer_new_i::add_timer(cmn_timer* timer) {
  scope_lock lock(&m_lock);
  timer->unlink();
  if (timer->m_interval == 0) timer->m_interval = 1;
  timer->m_expiry = static_cast<uint32_t>(cmn_now_us() / 1000 + timer->m_interval);
  // Ordered by the signed 32-bit difference, the same test update uses for "due", so a timer
  // armed just before the millisecond clock wraps still sorts before one armed just after it.
  // Equal expiries keep the order they were armed in.
  TLISTNODE* later = nullptr;
  {
    list_walk walk(&m_timers);
    while (TLISTNODE* node = walk.next()) {
      if (cmn_time_diff(static_cast<cmn_timer*>(node)->m_expiry, timer->m_expiry) > 0) {
        later = node;
        break;
      }
    }
  }
  if (later != nullptr) {
    later->insert_before(timer);
  } else {
    m_timers.push_back(timer);
  }
}

void cmn_timer_new_i::del_timer(cmn_timer* timer) { timer->unlink(); }

void cmn_timer_new_i::barrier() { scope_lock lock(&m_lock); }

bool cmn_timer_new_i::update(bool, cmn_mutex* mutex) {
  {
    cmn_mutex_guard guard(mutex);
    for (int i = 0; i < 10; ++i) {
      TLISTNODE run_list;
      {
        scope_lock lock(&m_lock);
        if (m_timers.empty()) break;
        cmn_timer* first = static_cast<cmn_timer*>(m_timers.next());
        uint32_t now = static_cast<uint32_t>(cmn_now_ms());
        if (cmn_time_diff(first->m_expiry, now) > 0) break;
        run_list.push_back(first);
      }
      // Without the manager's lock: the callback may re-arm, disarm or destroy timers.
      cmn_timer* timer = static_cast<cmn_timer*>(run_list.next());
      timer->unlink();
      timer->on_timer();
    }
  }
  if (m_poller == nullptr) return false;
  m_poller->poll(1, mutex);
  return true;
}

bool cmn_timer_new_i::set_poller(cmn_socket_poller_t* poller) {
  m_poller = poller;
  return true;
}

size_t cmn_timer_new_i::armed_count() {
  scope_lock lock(&m_lock);
  size_t count = 0;
  for (TLISTNODE* node = m_timers.next(); node != &m_timers; node = node->next()) ++count;
  return count;
}

cmn_timer_new_i* GetTimeManager() {
  // Never deleted: timers of detached objects may still unlink from it while the process ends.
  static cmn_timer_new_i* manager = nullptr;
  if (manager != nullptr) return manager;
  auto* created = new cmn_timer_new_i(cmn_global_poller());
  if (!created->init(nullptr)) {
    VLOG_ERROR("Failed to init timer");
    delete created;
    return nullptr;
  }
  manager = created;
  return manager;
}

}  // namespace velmar
