#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/configure/remote/Configure.h"
#include "base/container/VString.h"
#include "base/container/value/Value.h"
#include "base/storage/bundle/Bundle.h"
#include "base/system/CriticalSection.h"
#include "base/system/network/Network.h"
#include "base/system/thread/Timer.h"
#include "base/system/www/WWWTask.h"

namespace Vorna {

// The configuration fetcher and store. It asks the configuration service (base URL from the
// store's own "RemoteConfigUrl") with a description of the device, keeps the merged answer in
// the encrypted store "RemoteConfig.config" of the cache folder (one section per module), and
// tells each module's observer which keys arrived.
//
// One re-entrant lock guards every field and every store access. Two waits must never happen
// with it held, since the other side takes it too: stopping a timer (its callback may be
// waiting for the lock) and destroying the HTTP task (its listener may be waiting for it).
// Timers to be stopped while the lock is held are therefore stopped once the outermost holder
// has left it.
class ConfigureImpl : public Configure,
                      public VBase::CNetworkObserver,
                      public VBase::DataTask::Listener {
 public:
  enum State : int32_t {
    kIdle = 0,
    kReady = 1,
    kRequesting = 2,
    kFinished = 3,
    kFailed = 4,
  };

  // How the fetcher gets and gives back its HTTP task.
  using TaskMaker = std::function<VBase::DataTask*(const char* url)>;
  using TaskDestroyer = std::function<void(VBase::DataTask*)>;

  // Over "RemoteConfig.config" in the cache folder, with tasks of VBase::WWW.
  ConfigureImpl();
  ConfigureImpl(const char* storePath, TaskMaker makeTask, TaskDestroyer destroyTask);
  ~ConfigureImpl() override;
  ConfigureImpl(const ConfigureImpl&) = delete;
  ConfigureImpl& operator=(const ConfigureImpl&) = delete;

  uint32_t Start() override;
  int GetInt(const char* module, const char* key, int defaultValue) override;
  int64_t GetLong(const char* module, const char* key, int64_t defaultValue) override;
  double GetDouble(const char* module, const char* key, double defaultValue) override;
  bool GetBool(const char* module, const char* key, bool defaultValue) override;
  VBase::VString GetString(const char* module, const char* key, const char* defaultValue) override;
  void AddObserver(const char* module, ConfigureObserver* observer) override;
  void RemoveObserver(const char* module) override;
  void Fetch() override;

  // The HTTP task's listener call, on its worker thread.
  void OnDataTaskFinished(VBase::DataTask* task, int32_t error, int32_t httpStatus,
                          const char* data, uint64_t length) override;
  // A network change, on the main thread: a failed fetch starts again once reachable.
  void OnNetworkStateChanged(VBase::VNetworkState state) override;

  // Reads a configuration answer: ret must be 0; biz_data's rule_id goes to ruleId and its
  // merged_cfg becomes result (modules as objects of string and int settings; a module without
  // usable settings a null member; no modules, a null result). False for an empty body, bad
  // JSON, a top level that is not an object, a member of the wrong type, or ret != 0.
  static bool _ParseJsonObject(const char* json, uint64_t length, VBase::Value* result,
                               int32_t* ruleId);

  // The refresh period for a gap in seconds: gap * 1000 in 64 bits, a gap below 1 second taken
  // as the default day, and at most the timer's longest finite interval.
  static uint64_t RefreshPeriodMs(int64_t gapSeconds);

  static constexpr int kDefaultNextGapSeconds = 86400;
  static constexpr int kDefaultMaxRetryCount = 3;
  static constexpr uint64_t kRetryIntervalMs = 10000;

  // The wait before a retry, kRetryIntervalMs unless set; a retry timer already running keeps
  // the interval it was started with.
  void SetRetryIntervalMs(uint64_t intervalMs);
  uint64_t RetryIntervalMs();

 private:
  class Locked;

  // Makes the request task and registers as its listener without holding our lock: the task
  // calls its listener with its own lock held, and the listener then takes ours.
  void EnsureTask();
  void RunRequest();
  void Retry();
  // Forgets the timer and stops it once the lock is left (nothing when *id is 0).
  void StopTimerLater(VBase::CTimer* timer, uint32_t* id);

  static void OnRefreshTimer(unsigned int id, void* user);
  static void OnRetryTimer(unsigned int id, void* user);

  VBase::CTimer m_refreshTimer;
  uint32_t m_refreshTimerId;
  VBase::CTimer m_retryTimer;
  uint32_t m_retryTimerId;
  VBase::VString m_openId;
  VBase::VString m_channelId;
  VBase::VString m_baseUrl;
  int32_t m_ruleId;
  int32_t m_state;
  VBase::DataTask* m_task;
  std::map<std::string, ConfigureObserver*> m_observers;
  VBase::CCriticalSection m_lock;
  std::unique_ptr<VBase::BundleImpl> m_store;
  int32_t m_maxRetryCount;
  int32_t m_retryCount;
  uint64_t m_retryIntervalMs;
  int64_t m_requestTime;

  TaskMaker m_makeTask;
  TaskDestroyer m_destroyTask;
  // How deep the lock is held (touched by the holder only) and the timers waiting to be
  // stopped once it is left.
  int m_lockDepth;
  std::vector<std::pair<VBase::CTimer*, uint32_t>> m_timersToStop;
};

}  // namespace Vorna
