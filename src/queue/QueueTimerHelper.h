#pragma once

#include <atomic>
#include <cstdint>

#include "base/system/CriticalSection.h"
#include "base/system/dispatch/TargetBase.h"
#include "base/system/thread/Timer.h"

namespace Vorna {

// What the timers' work runs on the main thread: the queue service's operations.
class QueueTimerEvents {
 public:
  virtual void CheckTimeout() = 0;
  virtual void QueryQueueStatus() = 0;
  virtual void OnReconnectTimeout() = 0;
  virtual void RetryConnect() = 0;

 protected:
  ~QueueTimerEvents() = default;
};

// The login queue's two timers: a repeating one-second tick that counts the request time-outs,
// the position queries and the reconnect window, and a one-shot retry timer. The timer
// callbacks run on the timers' own threads; they touch only the switches and countdowns (under
// m_lock) and post the rest to the main thread, where it reaches the events object. Everything
// else is used on the main thread.
class QueueTimerHelper : public VBase::CTargetBase {
 public:
  static constexpr uint64_t kTickMilliseconds = 1000;
  static constexpr int kDefaultQueryInterval = 10;
  static constexpr int kDefaultMaxReconnectTime = 60;
  // The retry delay is 10 x 2^(n + 2) ms for retry count n, at most kMaxRetryDelayMs; n is
  // capped at kMaxRetryExponent first so that a large count cannot overflow the power.
  static constexpr int64_t kMaxRetryDelayMs = 5120;
  static constexpr int kMaxRetryExponent = 9;

  // events: notified on the main thread; it outlives the helper.
  explicit QueueTimerHelper(QueueTimerEvents* events);
  // Shuts down (see Shutdown).
  ~QueueTimerHelper() override;

  static int64_t RetryDelayMs(int retryCount);

  void SetQueryInterval(int ticks) { m_queryInterval = ticks; }
  void SetMaxReconnectTime(int ticks) { m_maxReconnectTime = ticks; }
  int retryCount() const { return m_retryCount; }
  void SetRetryCount(int count) { m_retryCount = count; }

  // Restarts the repeating tick.
  void StartTickTimer();
  // Restarts the one-shot retry timer with the delay of the current retry count.
  void StartRetryTimer();
  // Stops both timers, sets the retry count to 0 and turns every switch off (the countdowns
  // stay).
  void Reset();
  void EnableCheckTimeout(bool on);
  // A switch already in the asked state keeps its countdown running.
  void EnableQueryStatus(bool on);
  void EnableReconnectTimeout(bool on);

  // Stops and joins both timers, drops their posted calls that wait and refuses every later
  // one, so no timer work reaches the events object afterwards. Called before the events
  // object goes.
  void Shutdown();

  // Switches and countdowns, read under the lock (for a look from outside).
  bool IsCheckTimeoutOn();
  bool IsQueryStatusOn();
  bool IsReconnectTimeoutOn();
  // Ticks and retry firings seen so far (on the timer threads).
  int TickCount() const { return m_ticks.load(); }
  int RetryFireCount() const { return m_retryFires.load(); }

 private:
  static void OnTick(unsigned int id, void* user);
  static void QueueRetryConnect(unsigned int id, void* user);
  void Tick();

  void notifyCheckTimeout();
  void notifyQueryStatus();
  void notifyReconnectTimeout();
  void notifyRetryConnect();

  void StopTickTimer();
  void StopRetryTimer();

  QueueTimerEvents* m_events;
  std::atomic<bool> m_closed{false};
  std::atomic<int> m_ticks{0};
  std::atomic<int> m_retryFires{0};
  int m_queryInterval = kDefaultQueryInterval;
  int m_retryCount = 0;
  int m_maxReconnectTime = kDefaultMaxReconnectTime;
  VBase::CTimer m_retryTimer;
  unsigned int m_retryTimerId = 0;
  VBase::CTimer m_tickTimer;
  unsigned int m_tickTimerId = 0;

  VBase::CCriticalSection m_lock;  // guards the switches and countdowns below
  bool m_querySwitch = false;
  bool m_timeoutSwitch = false;
  bool m_reconnectSwitch = false;
  int m_queryCountdown = 0;
  int m_reconnectCountdown = 0;
};

}  // namespace Vorna
