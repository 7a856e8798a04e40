/*
 * Drives the timer manager once and adds the elapsed time to the stack's statistics if the stack
 * exists by then.
 */
#include "lwip/core/StackTurn.h"

#include "lwip/core/LwipMgr.h"
#include "lwip/core/LwipStatReport.h"
#include "lwip/core/NetIf.h"

namespace velmar_p2p {

bool lwip_stack_turn(velmar::cmn_mutex* mutex) {
  velmar::cmn_timer_new_i* timers = velmar::GetTimeManager();
  if (timers == nullptr) return false;
  {
    // This guard must end before update, which is handed the mutex and does its own locking.
    velmar::cmn_mutex_guard guard(mutex);
    timers->set_poller(delif_poller());
  }
  int64_t start = velmar::cmn_now_ms();
  bool polled = timers->update(true, mutex);
  velmar::cmn_mutex_guard guard(mutex);
  if (lwip_mgr* mgr = get_lwip()) {
    ++mgr->m_turns;
    int64_t spent = velmar::cmn_now_ms() - start;
    if (spent > 0) mgr->m_turn_ms_total += static_cast<uint64_t>(spent);
    lwip_stat_turn_time(spent > 0 ? static_cast<uint32_t>(spent) : 0);
  }
  return polled;
}

}  // namespace velmar_p2p
